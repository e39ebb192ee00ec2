// What the page root holds of the viewer: opening with the gallery's list, stepping, and a placeholder
// replaced by its full item only while it is still shown.
import { describe, expect, it } from 'vitest';
import { fullItem, placeholder } from '../gallery/testing';
import type { GalleryItem } from '../media/types';
import { ViewerController } from './viewerController';

function deferred() {
  let resolve: (items: GalleryItem[]) => void = () => {};
  let reject: (reason: unknown) => void = () => {};
  const promise = new Promise<GalleryItem[]>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

/** A viewer opened on a full item before two placeholders, whose two detail fetches answer when told. */
function overPlaceholders() {
  const answers = [deferred(), deferred()];
  const asked: string[][] = [];
  const viewer = new ViewerController((ids) => {
    asked.push([...ids]);
    return answers[asked.length - 1].promise;
  });
  const list = [fullItem('a'), placeholder('b'), placeholder('c')];
  viewer.open(list[0], list);
  return { answers, asked, viewer, list };
}

describe('ViewerController', () => {
  it('opens on a placeholder at once and takes its full item, in the view and the list, while it is shown', () => {
    const viewer = new ViewerController(async () => {
      throw new Error('the gallery fetches an opened placeholder itself');
    });
    const list = [fullItem('a'), placeholder('b', { is_temp: true })];
    viewer.open(list[1], list);
    expect(viewer.get()?.item).toBe(list[1]);
    viewer.detailsArrived(fullItem('a'));
    expect(viewer.get()?.item).toBe(list[1]);
    viewer.detailsArrived(fullItem('b', { file_name: 'b.png' }));
    expect(viewer.get()?.item).toMatchObject({ id: 'b', file_name: 'b.png', details_loaded: true, is_temp: true });
    expect(viewer.get()?.list[1]).toBe(viewer.get()?.item);
    expect(viewer.get()?.list[0]).toBe(list[0]);
  });

  it('fetches a placeholder it steps onto, and drops the answer when it moved on meanwhile', async () => {
    const { answers, asked, viewer, list } = overPlaceholders();
    viewer.navigate(list[1]);
    viewer.navigate(list[2]);
    answers[0].resolve([fullItem('b')]);
    answers[1].resolve([fullItem('c', { file_name: 'c.png' })]);
    await Promise.all(answers.map((a) => a.promise));
    await Promise.resolve();
    expect(asked).toEqual([['b'], ['c']]);
    expect(viewer.get()?.item).toMatchObject({ id: 'c', file_name: 'c.png' });
    expect(viewer.get()?.list[1]).toBe(list[1]);
  });

  it('fetches a placeholder passed on the way only once the viewer settles on it, and once while it is asked for', async () => {
    const { answers, asked, viewer, list } = overPlaceholders();
    viewer.navigate(list[1], true);
    viewer.navigate(list[2], true);
    expect(asked).toEqual([]);
    viewer.settle();
    viewer.settle();
    expect(asked).toEqual([['c']]);
    // A failed answer leaves the placeholder to be asked for again.
    answers[0].reject('Item is no longer registered');
    await answers[0].promise.catch(() => {});
    viewer.settle();
    answers[1].resolve([fullItem('c', { file_name: 'c.png' })]);
    await answers[1].promise;
    await Promise.resolve();
    expect(asked).toEqual([['c'], ['c']]);
    expect(viewer.get()?.item).toMatchObject({ id: 'c', file_name: 'c.png' });
  });

  describe('past the ends of a window of a longer list', () => {
    // A list of 10 items seen through windows of 4: ids i0 … i9.
    const all = Array.from({ length: 10 }, (_, n) => fullItem(`i${n}`));
    const windowAround = (id: string) => {
      const at = all.findIndex((item) => item.id === id);
      const offset = Math.max(0, Math.min(all.length - 4, at - 2));
      return { items: all.slice(offset, offset + 4), offset, total: all.length };
    };

    it.each([
      ['next from the last of the window', 2, 'i5', 1, 'i6', 3],
      ['previous from the first of the window', 4, 'i4', -1, 'i3', 2],
      ['next into the last window', 5, 'i8', 1, 'i9', 6],
    ] as const)('%s moves the window around the item and steps on', async (_name, offset, from, direction, to, newOffset) => {
      const moves: string[] = [];
      const viewer = new ViewerController(
        async () => [],
        async (id) => (moves.push(id), windowAround(id)),
      );
      viewer.open(all[Number(from.slice(1))], all.slice(offset, offset + 4), { offset, total: 10 });
      expect(viewer.canStepBeyond(direction)).toBe(true);
      await viewer.stepBeyond(direction);
      expect(moves).toEqual([from]);
      expect(viewer.get()?.item.id).toBe(to);
      expect(viewer.get()?.place).toEqual({ offset: newOffset, total: 10 });
      expect(viewer.get()?.list.map((item) => item.id)).toEqual(windowAround(from).items.map((item) => item.id));
    });

    it.each([
      ['the first window has nothing before it', 0, -1],
      ['the last window has nothing after it', 6, 1],
    ] as const)('stays when %s', async (_name, offset, direction) => {
      const moves: string[] = [];
      const viewer = new ViewerController(
        async () => [],
        async (id) => (moves.push(id), windowAround(id)),
      );
      viewer.open(all[offset], all.slice(offset, offset + 4), { offset, total: 10 });
      expect(viewer.canStepBeyond(direction)).toBe(false);
      await viewer.stepBeyond(direction);
      expect(moves).toEqual([]);
      expect(viewer.get()?.item.id).toBe(all[offset].id);
    });

    it('keeps the item when the viewer moved on before the window arrived', async () => {
      let arrive: (value: ReturnType<typeof windowAround>) => void = () => {};
      const viewer = new ViewerController(
        async () => [],
        () => new Promise((r) => (arrive = r)),
      );
      const list = all.slice(2, 6);
      viewer.open(list[3], list, { offset: 2, total: 10 });
      const stepping = viewer.stepBeyond(1);
      viewer.navigate(list[2]);
      arrive(windowAround('i5'));
      await stepping;
      expect(viewer.get()?.item.id).toBe('i4');
      expect(viewer.get()?.place.offset).toBe(2);
    });
  });

  it('sets a changed favourite flag in the shown item and its list', () => {
    const viewer = new ViewerController(async () => []);
    const list = [fullItem('a'), fullItem('b')];
    viewer.open(list[0], list);
    viewer.favoriteChanged('b', true);
    expect(viewer.get()?.list[1].is_favorite).toBe(true);
    expect(viewer.get()?.item).toBe(list[0]);
    viewer.favoriteChanged('a', true);
    expect(viewer.get()?.item.is_favorite).toBe(true);
  });

  it.each([
    { name: 'the shown item alone moves on to the next', shown: 'b', deleted: ['b'], next: 'c', list: ['a', 'c'] },
    { name: 'the last item moves back to the previous', shown: 'c', deleted: ['c'], next: 'b', list: ['a', 'b'] },
    { name: 'another item only leaves the list', shown: 'a', deleted: ['c'], next: 'a', list: ['a', 'b'] },
    { name: 'several with the shown one close the viewer', shown: 'a', deleted: ['a', 'b'], next: null, list: null },
    { name: 'the only item closes the viewer', shown: 'a', deleted: ['a', 'b', 'c'], next: null, list: null },
  ])('deletion: $name', ({ shown, deleted, next, list }) => {
    const viewer = new ViewerController(async () => []);
    const items = [fullItem('a'), fullItem('b'), fullItem('c')];
    viewer.open(
      items.find((i) => i.id === shown)!,
      items,
    );
    viewer.itemsDeleted(new Set(deleted));
    expect(viewer.get()?.item.id ?? null).toBe(next);
    expect(viewer.get()?.list.map((i) => i.id) ?? null).toEqual(list);
  });

  it('keeps the info panel open by default, toggles it, and closes', () => {
    const viewer = new ViewerController(async () => []);
    expect(viewer.isInfoOpen()).toBe(true);
    viewer.toggleInfo();
    expect(viewer.isInfoOpen()).toBe(false);
    viewer.open(fullItem('a'), []);
    expect(viewer.isOpen()).toBe(true);
    viewer.close();
    expect(viewer.get()).toBeNull();
    expect(viewer.isOpen()).toBe(false);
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
    viewer.open(list[0], list);
    events.emit('media-items-batch-sync', {
      created: [fullItem('b', { file_size: 9 }), { ...fullItem('a', { file_size: 7 }), path: '/x/a.png' }],
      deleted: 0,
      deleted_ids: [],
    });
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
    viewer.open(shown, [shown]);
    events.emit('media-items-metadata-sync', [{ id: 'other', has_metadata: 3 }]);
    expect(viewer.get()?.item).toBe(shown);
    events.emit('media-items-metadata-sync', [{ id: 'a', has_metadata: 2, metadata: null, width: 800 }]);
    expect(viewer.get()?.item).toMatchObject({ has_metadata: 2, width: 800, height: 480 });
    expect(viewer.get()?.item).not.toHaveProperty('metadata');
  });
});
