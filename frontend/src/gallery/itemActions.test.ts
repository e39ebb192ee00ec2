// The selection's and the menu's operations on items, against a scripted back end.
import { describe, expect, it, vi } from 'vitest';
import { Selection } from './galleryModel';
import { FAVORITE_FAILED, ItemActions, type ViewerHooks } from './itemActions';
import { fullItem, hexId } from './testing';
import type { GalleryItem } from '../media/types';

function setup(
  items: GalleryItem[],
  fail: (name: string, args: Record<string, unknown>) => boolean = () => false,
  answers: Record<string, unknown> = {},
) {
  let list = items;
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  const invoke = vi.fn(async (name: string, args: Record<string, unknown> = {}) => {
    calls.push({ name, args });
    if (fail(name, args)) throw `Command ${name} not found`;
    return answers[name] ?? null;
  });
  const toasts: string[] = [];
  const selection = new Selection();
  const viewer: ViewerHooks = { isOpen: () => false, favoriteChanged: vi.fn(), itemsDeleted: vi.fn() };
  const refresh = vi.fn();
  const catalogChanged = vi.fn();
  const written: string[] = [];
  const actions = new ItemActions({
    invoke,
    showToast: (m) => toasts.push(m),
    items: () => list,
    setItems: (update) => (list = update(list)),
    scheduleCatalogRefresh: refresh,
    catalogChanged,
    selection,
    viewer: () => viewer,
    writeText: async (text) => written.push(text),
  });
  const select = (...ids: string[]) => ids.forEach((id) => selection.toggle(id));
  return {
    actions,
    calls,
    toasts,
    selection,
    viewer,
    refresh,
    catalogChanged,
    written,
    select,
    list: () => list,
    names: () => calls.map((c) => c.name),
  };
}

const items = (n: number, extra: (i: number) => Partial<GalleryItem> = () => ({})) =>
  Array.from({ length: n }, (_, i) => fullItem(hexId(i), extra(i)));

describe('favourites', () => {
  it('favours a selection of 10 with 3 temporary items in 7 calls and updates list and viewer', async () => {
    const t = setup(items(10, (i) => ({ is_temp: i < 3 })));
    t.select(...t.list().map((i) => i.id));
    await t.actions.favoriteSelected();
    expect(t.names()).toEqual(Array(7).fill('toggle_favorite'));
    expect(t.calls.every((c) => c.args.isFavorite === true)).toBe(true);
    expect(t.list().filter((i) => i.is_favorite)).toHaveLength(7);
    expect(t.viewer.favoriteChanged).toHaveBeenCalledTimes(7);
    expect(t.refresh).toHaveBeenCalledTimes(1);
    expect(t.toasts).toEqual([]);
  });

  it('counts the failures of a selection in one toast and keeps the failed ones unchanged', async () => {
    const t = setup(
      items(4, (i) => ({ archive_id: i === 3 ? 'a' : undefined, archive_entry: i === 3 ? 'e.png' : undefined })),
      (_n, args) => args.id === hexId(1) || args.id === hexId(2),
    );
    t.select(...t.list().map((i) => i.id));
    await t.actions.favoriteSelected();
    expect(t.calls).toHaveLength(3);
    expect(t.toasts).toEqual(['お気に入りの保存に失敗しました（2件）']);
    expect(t.list().map((i) => i.is_favorite)).toEqual([true, false, false, false]);
    expect(t.refresh).toHaveBeenCalledTimes(1);
  });

  it('switches one item’s flag, or tells of the failure and changes nothing', async () => {
    const ok = setup(items(1, () => ({ is_favorite: true })));
    await ok.actions.toggleFavorite(ok.list()[0]);
    expect(ok.calls[0].args).toEqual({ id: hexId(0), isFavorite: false });
    expect(ok.list()[0].is_favorite).toBe(false);
    const failing = setup(items(1), () => true);
    await failing.actions.toggleFavorite(failing.list()[0]);
    expect(failing.toasts).toEqual([FAVORITE_FAILED]);
    expect(failing.list()[0].is_favorite).toBe(false);
    expect(failing.refresh).not.toHaveBeenCalled();
    expect(failing.catalogChanged).not.toHaveBeenCalled();
  });
});

describe('re-analysis', () => {
  it('forces the analysis of the selection, tells how many, and clears the selection', async () => {
    const t = setup(items(3));
    t.select(hexId(0), hexId(2));
    await t.actions.reanalyzeSelected();
    expect(t.calls).toEqual([{ name: 'prioritize_metadata_items', args: { ids: [hexId(0), hexId(2)], force: true } }]);
    expect(t.toasts).toEqual(['2件のアイテムの再解析を開始しました']);
    expect(t.selection.get().size).toBe(0);
  });
});

describe('the recycle bin', () => {
  it('deletes one item: the list, the viewer and the selection drop it', async () => {
    const t = setup(items(3));
    t.select(hexId(1), hexId(2));
    await t.actions.deleteOne(t.list()[1]);
    expect(t.calls).toEqual([{ name: 'delete_item_to_trash', args: { id: hexId(1) } }]);
    expect(t.list().map((i) => i.id)).toEqual([hexId(0), hexId(2)]);
    expect([...t.selection.get()]).toEqual([hexId(2)]);
    expect(t.viewer.itemsDeleted).toHaveBeenCalledWith(new Set([hexId(1)]));
    expect(t.refresh).toHaveBeenCalledTimes(1);
    expect(t.catalogChanged).toHaveBeenCalledTimes(1);
  });

  it('deletes the selection in one call without archive entries; a failure changes nothing', async () => {
    const list = [...items(2), fullItem('entry', { archive_id: 'a', archive_entry: 'x.png' })];
    const t = setup(list);
    t.select(hexId(0), 'entry', hexId(1));
    await t.actions.deleteSelected();
    expect(t.calls).toEqual([{ name: 'batch_delete_items_to_trash', args: { ids: [hexId(0), hexId(1)] } }]);
    expect(t.list().map((i) => i.id)).toEqual(['entry']);
    expect([...t.selection.get()]).toEqual(['entry']);
    expect(t.catalogChanged).toHaveBeenCalledTimes(1);

    const failing = setup(items(2), () => true);
    failing.select(hexId(0));
    await failing.actions.deleteSelected();
    expect(failing.list()).toHaveLength(2);
    expect(failing.selection.get().size).toBe(1);
    expect(failing.refresh).not.toHaveBeenCalled();
    expect(failing.catalogChanged).not.toHaveBeenCalled();
  });
});

describe('copies and desktop actions', () => {
  it('copies the fetched prompt, and the path from get_item_path', async () => {
    const t = setup(
      items(1, () => ({ has_metadata: 3 })),
      () => false,
      {
        get_item_metadata: { positive_prompt: 'a cat', raw_parameters_text: 'x' },
        get_item_path: '/media/pics/a.png',
      },
    );
    await t.actions.copyMetadata(t.list()[0], 'copy-prompt');
    await t.actions.copyPath(t.list()[0]);
    expect(t.written).toEqual(['a cat', '/media/pics/a.png']);
    expect(t.calls[0]).toEqual({ name: 'get_item_metadata', args: { id: hexId(0) } });
  });

  it('swallows the failures of the file actions and copies nothing on failure', async () => {
    const t = setup(items(1), () => true);
    const item = t.list()[0];
    await expect(
      Promise.all([
        t.actions.openWithDefaultApp(item),
        t.actions.reveal(item),
        t.actions.copyFile(item),
        t.actions.copyPath(item),
        t.actions.copyMetadata(item, 'copy-workflow'),
      ]),
    ).resolves.toBeDefined();
    expect(t.names()).toEqual([
      'open_item_with_default_app',
      'show_item_in_explorer',
      'copy_item_to_clipboard',
      'get_item_path',
      'get_item_metadata',
    ]);
    expect(t.written).toEqual([]);
    expect(t.toasts).toEqual([]);
  });
});
