// The gallery's parts joined over one back end: the window feeds the cache, events reach the list and the
// selection, drags carry the selection, the nudge asks the analysis.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buildCatalogFilter } from '../media/catalogFilter';
import { GalleryModel } from './galleryModel';
import type { PreviewItems } from '../media/localMode';
import { fullItem, hexId, packet, recordBytes } from './testing';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

function model(answers: Record<string, (args: Record<string, unknown>) => unknown>, previewItems?: () => PreviewItems) {
  const calls: [string, Record<string, unknown>][] = [];
  const invoke = vi.fn(async (name: string, args: Record<string, unknown> = {}) => {
    calls.push([name, args]);
    const answer = answers[name];
    if (!answer) throw `Command ${name} not found`;
    return answer(args);
  });
  const handlers = new Map<string, (payload: unknown) => void>();
  const gallery = new GalleryModel({ invoke, folderRemoved: vi.fn(), reloadWatchedFolders: vi.fn(), previewItems });
  gallery.follow((name, handler) => {
    handlers.set(name, handler);
    return () => handlers.delete(name);
  });
  gallery.setFilter(buildCatalogFilter({ settings: { sort_by: 'date_desc' }, query: '' }));
  const emit = (name: string, payload: unknown) => handlers.get(name)!(payload);
  return { gallery, calls, emit, names: () => calls.map((c) => c[0]) };
}

const twoRecords = () => packet({ total_count: 2 }, [recordBytes({ id: hexId(1), favorite: 1 }), recordBytes({ id: hexId(2) })]).buffer;

describe('GalleryModel', () => {
  it('feeds each window to the cache, so a cached item shows its details with the window’s newer flags', async () => {
    const { gallery, emit } = model({ get_catalog_window: twoRecords });
    emit('media-items-batch-sync', {
      created: [{ ...fullItem(hexId(1), { file_name: 'cat.png' }), path: '/m/cat.png' }],
      deleted: [],
      deleted_ids: [],
    });
    gallery.client.bootReady(1);
    await vi.advanceTimersByTimeAsync(0);
    const [first] = gallery.client.getState().items;
    expect(first.details_loaded).toBe(false);
    expect(gallery.cache.resolveItem(first)).toMatchObject({ file_name: 'cat.png', is_favorite: true });
  });

  it('drops deleted ids from the selection and drags the rest of it', async () => {
    const { gallery, emit, calls } = model({ get_catalog_window: twoRecords, start_item_drag: () => null });
    gallery.client.bootReady(1);
    await vi.advanceTimersByTimeAsync(0);
    for (const id of [hexId(1), hexId(2), 'gone']) gallery.selection.toggle(id);
    emit('media-items-batch-sync', { created: [], deleted: [], deleted_ids: ['gone'] });
    expect([...gallery.selection.get()]).toEqual([hexId(1), hexId(2)]);
    gallery.dragOut(gallery.client.getState().items[1]);
    expect(calls.at(-1)).toEqual(['start_item_drag', { ids: [hexId(1), hexId(2)] }]);
  });

  it('nudges the analysis without force, and swallows its failure', async () => {
    const { gallery, calls } = model({});
    gallery.nudge.visibleChanged([fullItem('a', { has_metadata: 0 })], false);
    await vi.advanceTimersByTimeAsync(400);
    expect(calls).toEqual([['prioritize_metadata_items', { ids: ['a'], force: false }]]);
  });

  it('clears the queued covers when the view changes its title, not when only the search changes', () => {
    const { gallery } = model({});
    const clear = vi.spyOn(gallery.queues.covers, 'clear');
    const settings = { sort_by: 'date_desc' };
    gallery.setFilter(buildCatalogFilter({ settings, query: 'cat' }));
    gallery.setFilter(buildCatalogFilter({ settings: { ...settings, sort_by: 'name_asc' }, query: 'cat' }));
    expect(clear).not.toHaveBeenCalled();
    gallery.setFilter(buildCatalogFilter({ settings: { ...settings, selected_folder: '/media/a' }, query: '' }));
    gallery.setFilter(buildCatalogFilter({ settings: { ...settings, only_favorites: true }, query: '' }));
    expect(clear).toHaveBeenCalledTimes(2);
  });

  it('a batch sync schedules one refresh of the window', async () => {
    const { gallery, emit, names } = model({ get_catalog_window: twoRecords });
    gallery.client.bootReady(1);
    await vi.advanceTimersByTimeAsync(0);
    emit('media-items-batch-sync', { created: [], deleted: [], deleted_ids: [hexId(2)] });
    emit('media-items-batch-sync', { created: [], deleted: [], deleted_ids: [hexId(1)] });
    expect(gallery.client.getState().items).toEqual([]);
    await vi.advanceTimersByTimeAsync(750);
    expect(names().filter((n) => n === 'get_catalog_window')).toHaveLength(2);
  });

  it('a removed folder’s items leave the list and the cache, window rows told by their cached details', async () => {
    const { gallery } = model({ get_catalog_window: twoRecords });
    gallery.client.bootReady(1);
    await vi.advanceTimersByTimeAsync(0);
    gallery.cache.applyWatcherItems([
      fullItem(hexId(1), { directory: '/media/old/2024' }),
      fullItem(hexId(2), { directory: '/media/older' }),
    ]);
    expect(gallery.client.getState().items.every((i) => i.details_loaded === false)).toBe(true);
    gallery.dropItemsInFolder('/media/old');
    const [kept] = gallery.client.getState().items;
    expect(gallery.client.getState().items.map((i) => i.id)).toEqual([hexId(2)]);
    expect(gallery.cache.resolveItem(fullItem(hexId(1), { file_name: 'placeholder' })).file_name).toBe('placeholder');
    expect(gallery.cache.resolveItem(kept).directory).toBe('/media/older');
  });

  it('deleted items leave the list, the selection and the cache', async () => {
    const { gallery, emit } = model({ get_catalog_window: twoRecords });
    gallery.client.bootReady(1);
    await vi.advanceTimersByTimeAsync(0);
    emit('media-items-batch-sync', { created: [fullItem(hexId(1)), fullItem(hexId(2))], deleted_ids: [] });
    for (const id of [hexId(1), hexId(2)]) gallery.selection.toggle(id);
    const before = gallery.client.getState().items;
    gallery.itemsDeleted([]);
    expect(gallery.client.getState().items).toBe(before);
    gallery.itemsDeleted([hexId(1), 'unknown']);
    expect(gallery.client.getState().items.map((i) => i.id)).toEqual([hexId(2)]);
    expect([...gallery.selection.get()]).toEqual([hexId(2)]);
    expect(gallery.cache.size).toBe(1);
  });

  it.each<[string, Record<string, unknown>, string[]]>([
    ['every preview’s items in the whole gallery', {}, ['p1', 'p2', 'q1']],
    ['only those passing the filter', { selected_media_types: ['video'] }, ['p2']],
    ['none while a media folder is chosen', { selected_folder: '/tmp' }, []],
  ])('sends along with the window %s', async (_case, settings, sent) => {
    const previews: PreviewItems = {
      '/tmp/p': [
        fullItem('p1', { directory: '/tmp/p', is_temp: true }),
        fullItem('p2', { directory: '/tmp/p', media_type: 'video', is_temp: true }),
      ],
      '/tmp/q': [fullItem('q1', { directory: '/tmp/q', is_temp: true })],
    };
    const { gallery, calls } = model({ get_catalog_window: twoRecords }, () => previews);
    gallery.setFilter(buildCatalogFilter({ settings: { sort_by: 'date_desc', ...settings }, query: '' }));
    gallery.client.bootReady(1);
    await vi.advanceTimersByTimeAsync(0);
    const extras = calls.at(-1)![1].extraItems as { id: string; directory?: string }[];
    expect(extras.map((e) => e.id)).toEqual(sent);
    expect(extras.every((e) => e.directory === undefined)).toBe(true);
  });
});
