// What the page root holds of the viewer: opening with the gallery's list, stepping, and a placeholder
// replaced by its full item only while it is still shown.
import { describe, expect, it } from 'vitest';
import { fullItem, placeholder } from '../gallery/testing';
import type { GalleryItem } from '../gallery/types';
import { ViewerController } from './viewerController';

function deferred() {
  let resolve: (items: GalleryItem[]) => void = () => {};
  const promise = new Promise<GalleryItem[]>((r) => (resolve = r));
  return { promise, resolve };
}

describe('ViewerController', () => {
  it('shows a placeholder at once and replaces it in the view and the list by its full item', async () => {
    const answer = deferred();
    const asked: string[][] = [];
    const viewer = new ViewerController((ids) => {
      asked.push([...ids]);
      return answer.promise;
    });
    const list = [fullItem('a'), placeholder('b', { is_temp: true })];
    viewer.show(list[1], list);
    expect(viewer.get()?.item).toBe(list[1]);
    answer.resolve([fullItem('b', { file_name: 'b.png' })]);
    await answer.promise;
    await Promise.resolve();
    expect(asked).toEqual([['b']]);
    expect(viewer.get()?.item).toMatchObject({ id: 'b', file_name: 'b.png', details_loaded: true, is_temp: true });
    expect(viewer.get()?.list[1]).toBe(viewer.get()?.item);
    expect(viewer.get()?.list[0]).toBe(list[0]);
  });

  it('drops the full item when the viewer moved on meanwhile, and asks nothing for full items', async () => {
    const answer = deferred();
    let asks = 0;
    const viewer = new ViewerController(() => {
      asks++;
      return answer.promise;
    });
    const list = [placeholder('a'), fullItem('b')];
    viewer.show(list[0], list);
    viewer.navigate(list[1]);
    answer.resolve([fullItem('a')]);
    await answer.promise;
    await Promise.resolve();
    expect(asks).toBe(1);
    expect(viewer.get()?.item).toBe(list[1]);
    expect(viewer.get()?.list).toBe(list);
  });

  it('keeps the info panel open by default, toggles it, and closes', () => {
    const viewer = new ViewerController(async () => []);
    expect(viewer.isInfoOpen()).toBe(true);
    viewer.toggleInfo();
    expect(viewer.isInfoOpen()).toBe(false);
    viewer.show(fullItem('a'), []);
    viewer.close();
    expect(viewer.get()).toBeNull();
  });
});

describe('live changes to the shown item', () => {
  function bus() {
    const handlers = new Map<string, (payload: unknown) => void>();
    const listen = (event: string, handler: (payload: unknown) => void) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    };
    return { listen, emit: (event: string, payload: unknown) => handlers.get(event)?.(payload), handlers };
  }

  it('takes a new version of the shown item, keeping its temporary flag, and closes when it is deleted', () => {
    const viewer = new ViewerController(async () => []);
    const events = bus();
    const stop = viewer.follow(events.listen);
    const list = [fullItem('a', { is_temp: true }), fullItem('b')];
    viewer.show(list[0], list);
    events.emit('media-items-batch-sync', { created: [fullItem('b', { file_size: 9 }), { ...fullItem('a', { file_size: 7 }), path: '/x/a.png' }], deleted: 0, deleted_ids: [] });
    expect(viewer.get()?.item).toMatchObject({ id: 'a', file_size: 7, is_temp: true });
    expect(viewer.get()?.item).not.toHaveProperty('path');
    events.emit('media-items-batch-sync', { created: [], deleted: 1, deleted_ids: ['b'] });
    expect(viewer.get()?.item.id).toBe('a');
    events.emit('media-items-batch-sync', { created: [], deleted: 1, deleted_ids: ['a'] });
    expect(viewer.get()).toBeNull();
    stop();
    expect(events.handlers.size).toBe(0);
  });

  it('takes the metadata sync of the shown item: null metadata becomes absent, missing sizes stay', () => {
    const viewer = new ViewerController(async () => []);
    const events = bus();
    viewer.follow(events.listen);
    const shown = fullItem('a', { has_metadata: 3, metadata: { tool_type: 'comfyui' } as GalleryItem['metadata'] });
    viewer.show(shown, [shown]);
    events.emit('media-items-metadata-sync', [{ id: 'other', has_metadata: 3 }]);
    expect(viewer.get()?.item).toBe(shown);
    events.emit('media-items-metadata-sync', [{ id: 'a', has_metadata: 2, metadata: null, width: 800 }]);
    expect(viewer.get()?.item).toMatchObject({ has_metadata: 2, width: 800, height: 480 });
    expect(viewer.get()?.item).not.toHaveProperty('metadata');
  });
});
