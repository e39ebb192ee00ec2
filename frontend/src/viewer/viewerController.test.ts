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
