// Live events merged into the gallery list: batch syncs, metadata syncs under each filter, folder removal
// with its pending clean-up, scans.
import { describe, expect, it, vi } from 'vitest';
import { metadata } from '../viewer/metadata/testing';
import { buildCatalogFilter, type CatalogFilter } from './catalogFilter';
import { LiveUpdates, mergeBatchSync, mergeMetadataSyncs, type LiveUpdateEnv } from './liveUpdates';
import { fullItem, placeholder } from '../gallery/testing';
import type { GalleryItem } from './types';

describe('mergeBatchSync', () => {
  it('removes deleted items and replaces created ones with details, keeping a temporary flag', () => {
    const items = [placeholder('a'), fullItem('b', { is_temp: true }), fullItem('c')];
    const created = fullItem('b', { file_size: 5, details_loaded: undefined });
    const merged = mergeBatchSync(items, { created: [created, fullItem('new')], deletedIds: ['a'] });
    expect(merged.map((i) => [i.id, i.file_size, i.details_loaded, i.is_temp])).toEqual([
      ['b', 5, true, true],
      ['c', 2048, true, undefined],
    ]);
    expect(merged[1]).toBe(items[2]);
  });

  it('answers the same list when nothing of it changed', () => {
    const items = [fullItem('a')];
    expect(mergeBatchSync(items, { created: [fullItem('z')], deletedIds: ['y'] })).toBe(items);
  });
});

describe('mergeMetadataSyncs', () => {
  const items = [placeholder('a', { has_metadata: 1 }), placeholder('b', { has_metadata: 1 })];

  it('applies each item’s last sync', () => {
    const merged = mergeMetadataSyncs(items, [
      { id: 'b', has_metadata: 2 },
      { id: 'b', has_metadata: 3, metadata: metadata('x') },
    ]);
    expect(merged.map((i) => i.has_metadata)).toEqual([1, 3]);
    expect(merged[0]).toBe(items[0]);
  });

  it('drops items that reached level 3 when the filter wants items without metadata', () => {
    const merged = mergeMetadataSyncs(
      items,
      [
        { id: 'a', has_metadata: 3 },
        { id: 'b', has_metadata: 2 },
      ],
      true,
    );
    expect(merged.map((i) => [i.id, i.has_metadata])).toEqual([['b', 2]]);
  });
});

/** The live updates over a list held by the test and a listen that the test fires. */
function live(options: { filter?: CatalogFilter; normal?: boolean; merges?: boolean; items?: GalleryItem[] } = {}) {
  let items = options.items ?? [];
  const handlers = new Map<string, (payload: unknown) => void>();
  const env = {
    setItems: vi.fn((update: (list: GalleryItem[]) => GalleryItem[]) => {
      items = update(items);
    }),
    scheduleCatalogRefresh: vi.fn(),
    fetchItems: vi.fn(),
    cacheWatcherItems: vi.fn(),
    cacheMetadataSyncs: vi.fn(),
    filter: () => options.filter ?? buildCatalogFilter({ settings: { sort_by: 'date_desc' }, query: '' }),
    normalMode: () => options.normal ?? true,
    mergesTemporaryItems: () => options.merges ?? true,
    dropFromSelection: vi.fn(),
    folderRemoved: vi.fn(),
    reloadWatchedFolders: vi.fn(),
  } satisfies LiveUpdateEnv;
  const updates = new LiveUpdates(env);
  const stop = updates.follow((name, handler) => {
    handlers.set(name, handler);
    return () => handlers.delete(name);
  });
  const emit = (name: string, payload: unknown) => handlers.get(name)!(payload);
  return { env, updates, emit, stop, handlers, items: () => items };
}

describe('media-items-batch-sync', () => {
  it('in normal mode merges, hands the created items to the cache and schedules a refresh', () => {
    const { env, emit, items } = live({ items: [fullItem('a'), fullItem('b')] });
    emit('media-items-batch-sync', {
      created: [{ ...fullItem('b', { file_size: 1 }), path: '/media/pics/b.png' }],
      deleted: ['/x'],
      deleted_ids: ['a'],
    });
    expect(items().map((i) => [i.id, i.file_size])).toEqual([['b', 1]]);
    expect('path' in items()[0]).toBe(false);
    expect(env.cacheWatcherItems.mock.calls[0][0].map((i: GalleryItem) => i.id)).toEqual(['b']);
    expect(env.scheduleCatalogRefresh).toHaveBeenCalledTimes(1);
    expect([...env.dropFromSelection.mock.calls[0][0]]).toEqual(['a']);
  });

  it('outside normal mode only drops deleted ids from the selection; a malformed payload changes nothing', () => {
    const { env, emit } = live({ normal: false, items: [fullItem('a')] });
    emit('media-items-batch-sync', { created: [], deleted_ids: ['a'] });
    expect(env.setItems).not.toHaveBeenCalled();
    expect(env.dropFromSelection).toHaveBeenCalledTimes(1);
    emit('media-items-batch-sync', 'nonsense');
    expect(env.dropFromSelection).toHaveBeenCalledTimes(1);
  });
});

describe('media-items-metadata-sync', () => {
  const filterWith = (patch: Partial<CatalogFilter>) => ({
    ...buildCatalogFilter({ settings: { sort_by: 'date_desc' }, query: '' }),
    ...patch,
  });

  it.each<[string, Partial<CatalogFilter>, string[], boolean]>([
    ['a plain filter updates in place without a refresh', {}, ['a'], false],
    ['a search refreshes', { query: 'cat' }, ['a'], true],
    ['with metadata refreshes', { only_with_metadata: true }, ['a'], true],
    ['without metadata drops level 3 at once and refreshes', { only_without_metadata: true }, [], true],
  ])('%s', (_case, patch, left, refreshed) => {
    const { env, emit, items } = live({ filter: filterWith(patch), items: [placeholder('a', { has_metadata: 1 })] });
    emit('media-items-metadata-sync', [{ id: 'a', has_metadata: 3, metadata: null, width: 4, height: 3 }, { bogus: true }]);
    expect(items().map((i) => i.id)).toEqual(left);
    if (left.length) expect(items()[0]).toMatchObject({ has_metadata: 3, width: 4, height: 3 });
    expect(env.cacheMetadataSyncs.mock.calls[0][0]).toEqual([{ id: 'a', has_metadata: 3, metadata: null, width: 4, height: 3 }]);
    expect(env.scheduleCatalogRefresh).toHaveBeenCalledTimes(refreshed ? 1 : 0);
  });
});

describe('folders and scans', () => {
  const items = () => [
    fullItem('in', { directory: '/Media/Old/sub' }),
    fullItem('out', { directory: '/media/older' }),
    fullItem('entry', { directory: '/media/old', archive_path: '/media/x.zip', archive_entry: 'a.png' }),
  ];

  it('a removed folder takes its items from the list, keeps them out of answers until its clean-up ends, then fetches the window', () => {
    const { env, emit, updates, items: list } = live({ items: items() });
    emit('folder-unwatched', { folder_path: '/media/old', cleanup_pending: true });
    expect(list().map((i) => i.id)).toEqual(['out', 'entry']);
    expect(env.folderRemoved).toHaveBeenCalledWith('/media/old');
    expect(updates.isExcluded(fullItem('x', { directory: '/media/old' }))).toBe(true);
    // The catalog still holds the rows while the clean-up runs.
    expect(env.fetchItems).not.toHaveBeenCalled();
    emit('folder-cleanup-complete', { folder_path: '/media/old', removed_items: 3 });
    expect(updates.isExcluded(fullItem('x', { directory: '/media/old' }))).toBe(false);
    expect(env.fetchItems).toHaveBeenCalledTimes(1);
    emit('folder-cleanup-complete', { folder_path: '/media/other', removed_items: 0 });
    expect(env.fetchItems).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['with its clean-up pending, once the clean-up completes', true],
    ['without a clean-up, at once', false],
  ])('a window of bare rows (no directory yet) loses a removed folder’s tiles %s', (_case, pending) => {
    const { env, emit, items: list } = live({ items: [placeholder('a'), placeholder('b')] });
    emit('folder-unwatched', { folder_path: '/media/old', cleanup_pending: pending });
    // The bare rows cannot be told apart by folder; only the catalog's next answer drops them.
    expect(list().map((i) => i.id)).toEqual(['a', 'b']);
    if (pending) {
      expect(env.fetchItems).not.toHaveBeenCalled();
      emit('folder-cleanup-complete', { folder_path: '/media/old', removed_items: 2 });
    }
    expect(env.fetchItems).toHaveBeenCalledTimes(1);
  });

  it('a failed clean-up ends the exclusion and fetches the window again', () => {
    const { env, emit, updates } = live({ items: items() });
    emit('folder-unwatched', { folder_path: '/media/old', cleanup_pending: true });
    emit('folder-cleanup-failed', { folder_path: '/media/old', error: 'disk I/O error' });
    expect(updates.isExcluded(fullItem('x', { directory: '/media/old' }))).toBe(false);
    expect(env.fetchItems).toHaveBeenCalledTimes(1);
  });

  it('a folder removed without pending clean-up excludes nothing later', () => {
    const { emit, updates } = live({ items: items() });
    emit('folder-unwatched', { folder_path: '/media/old', cleanup_pending: false });
    expect(updates.isExcluded(fullItem('x', { directory: '/media/old' }))).toBe(false);
  });

  it('a first scan chunk reloads the folders and the window; a temporary chunk refreshes only where temporary items merge', () => {
    const merging = live();
    merging.emit('scan-first-chunk', '/media/new');
    expect(merging.env.reloadWatchedFolders).toHaveBeenCalledTimes(1);
    expect(merging.env.fetchItems).toHaveBeenCalledTimes(1);
    merging.emit('temp-scan-chunk', { folder_path: '/tmp/t', items: [], is_complete: false });
    expect(merging.env.scheduleCatalogRefresh).toHaveBeenCalledTimes(1);
    const inFolder = live({ merges: false });
    inFolder.emit('temp-scan-chunk', {});
    expect(inFolder.env.scheduleCatalogRefresh).not.toHaveBeenCalled();
  });

  it('stops listening', () => {
    const { stop, handlers } = live();
    stop();
    expect(handlers.size).toBe(0);
  });
});
