import { describe, expect, it, vi } from 'vitest';
import { deferred } from '../common/testing';
import type { PageSettings } from '../page/settings';
import type { GalleryItem, InvokeFn, MetadataSync } from '../media/types';
import type { ReadingHistory } from '../media/archiveClient';
import { SettingsSaver } from '../page/settingsSaver';
import { PageSettingsStore } from '../page/settingsStore';
import { captureNormalState, normalStateOf, restorePlanOf, type GallerySnapshot, type NormalModeState } from './normalState';
import {
  archiveFiltersFrom,
  ArchiveSessionController,
  RESET_FAILED_TOAST,
  type ArchivePageRoot,
  type ArchiveViewFilters,
} from './sessionController';
import type { ReadingHistoryMap } from '../media/subfolders';
import { recordedArchiveNotice } from './testing';

function entry(name: string, modified = 0): GalleryItem {
  return {
    id: `e-${name}`,
    file_name: name.split('/').pop()!,
    directory: '',
    extension: 'png',
    media_type: 'image',
    file_size: 1,
    created_at: modified,
    modified_at: modified,
    has_metadata: 1,
    is_favorite: false,
    rating: 0,
    archive_entry: name,
  };
}

const archive: GalleryItem = {
  id: 'a1',
  file_name: 'book.zip',
  directory: '/m',
  extension: 'zip',
  media_type: 'archive',
  file_size: 1,
  created_at: 0,
  modified_at: 0,
  has_metadata: 0,
  is_favorite: false,
  rating: 0,
  history_key: '/m/book.zip',
};

const flush = () => new Promise((r) => setTimeout(r, 0));

/** A gallery with every normal filter set to something other than its default. */
function normalGallery(): GallerySnapshot & { subfolder: string | null } {
  const settings: PageSettings = {
    is_sidebar_open: false,
    layout_mode: 'Masonry',
    grid_size: 'large',
    sort_by: 'date_asc',
    selected_folder: '/m',
    selected_media_types: ['image'],
    selected_extensions: ['png', 'webp'],
    only_favorites: true,
    only_with_metadata: true,
    only_without_metadata: false,
    max_dimension: 256,
    quick_scan_on_startup: false,
    disable_gpu: true,
    archive_default_comic_mode: true,
    theme: 'light',
    analysis_io_profile: 'high',
  };
  return {
    anchor: { id: 'x7', viewportY: 120 },
    dateFilter: { year: 2024, month: 5, day: 3 } as never,
    searchQuery: 'cat',
    debouncedQuery: 'cat',
    selectedTempFolder: null,
    settings,
    subfolder: null,
  };
}

function saverOver(invoke: InvokeFn): SettingsSaver {
  const none = () => () => undefined;
  const window = {
    isFullscreen: async () => false,
    isMaximized: async () => false,
    outerPosition: async () => null,
    innerSize: async () => null,
    onMoved: none,
    onResized: none,
  };
  return new SettingsSaver(new PageSettingsStore(), { invoke, window });
}

type Routes = Record<string, (args: Record<string, unknown> | undefined) => unknown>;

function setup(routes: Routes = {}, metadata = new Map<string, MetadataSync>()) {
  const calls: { name: string; args?: Record<string, unknown> }[] = [];
  const invoke: InvokeFn = vi.fn(async (name, args) => {
    calls.push({ name, args });
    const route = routes[name];
    if (!route) return null;
    return route(args);
  });
  const gallery = normalGallery();
  const restored: { state: NormalModeState | null; target: unknown }[] = [];
  let map: ReadingHistoryMap = new Map();
  const toasts: string[] = [];
  const notices = recordedArchiveNotice();
  const root: ArchivePageRoot = {
    invoke,
    captureNormalState: () => captureNormalState(gallery, (s) => saverOver(invoke).saveForArchiveOpen(s)),
    restoreNormalState: (state, target) => {
      restored.push({ state, target });
      const plan = restorePlanOf(state, target);
      if (plan.anchor) gallery.anchor = plan.anchor;
      if (plan.filters) Object.assign(gallery, plan.filters);
      if (plan.tempFolder !== undefined) gallery.selectedTempFolder = plan.tempFolder;
      gallery.settings = { ...gallery.settings, ...plan.settings };
    },
    applyArchiveFilters: (f: ArchiveViewFilters) => {
      gallery.subfolder = f.subfolder;
      Object.assign(gallery, { dateFilter: null, searchQuery: '', debouncedQuery: '', selectedTempFolder: null, anchor: null });
      gallery.settings = {
        ...gallery.settings,
        selected_folder: undefined,
        selected_media_types: undefined,
        only_favorites: false,
        only_with_metadata: false,
        only_without_metadata: false,
        selected_extensions: f.extensions ?? undefined,
        max_dimension: f.maxDimension ?? undefined,
        sort_by: f.sortBy,
      };
    },
    resetArchiveFilters: (normal) => {
      gallery.subfolder = null;
      gallery.settings = {
        ...gallery.settings,
        sort_by: 'name_asc',
        selected_extensions: undefined,
        max_dimension: normal?.maxDimension ?? undefined,
      };
    },
    currentFilters: () => ({
      subfolder: gallery.subfolder,
      sortBy: gallery.settings.sort_by,
      extensions: gallery.settings.selected_extensions ?? null,
      maxDimension: gallery.settings.max_dimension ?? null,
    }),
    setSubfolder: (s) => void (gallery.subfolder = s),
    clearSelection: vi.fn(),
    updateReadingHistoryMap: (update) => void (map = update(map)),
    showToast: (t) => void toasts.push(t),
    archiveNotice: notices.notice,
    sessionMetadata: () => metadata,
  };
  const controller = new ArchiveSessionController(root);
  const named = (name: string) => calls.filter((c) => c.name === name);
  return {
    controller,
    calls,
    named,
    gallery,
    restored,
    toasts,
    notices,
    getMap: () => map,
    setMap: (m: ReadingHistoryMap) => void (map = m),
  };
}

const openRoute = (items: GalleryItem[]) => () => ({ path: '/m/book.zip', items });

describe('ArchiveSessionController', () => {
  it('leaving brings back all thirteen fields of the normal gallery', async () => {
    const t = setup({ open_archive_by_id: openRoute([entry('a.png')]) });
    const before = normalStateOf(t.gallery);
    await t.controller.handleOpenArchiveSession(archive);
    expect(t.gallery.settings.sort_by).toBe('name_asc');
    expect(t.gallery.searchQuery).toBe('');
    await t.controller.handleCloseArchiveSession();
    expect(Object.keys(before)).toHaveLength(13);
    expect(normalStateOf(t.gallery)).toEqual(before);
    expect(t.controller.getState().session).toBeNull();
    expect(t.named('close_archive_by_id')).toEqual([{ name: 'close_archive_by_id', args: { archiveId: 'a1' } }]);
  });

  it.each([
    [{ folder: '/other' }, '/other', null],
    [{ folder: null }, undefined, null],
    [{ tempFolder: '/tmp/t' }, undefined, '/tmp/t'],
  ])('leaving towards %j restores the other filters but not the place', async (target, folder, temp) => {
    const t = setup({ open_archive_by_id: openRoute([]) });
    await t.controller.handleOpenArchiveSession(archive);
    await t.controller.exitArchiveSessionWithNormalFilters(target);
    expect(t.gallery.settings.selected_folder).toBe(folder);
    expect(t.gallery.selectedTempFolder).toBe(temp);
    expect(t.gallery.anchor).toBeNull();
    expect(t.gallery.searchQuery).toBe('cat');
    expect(t.gallery.settings.only_favorites).toBe(true);
  });

  it('captureNormalState saves the thirteen settings keys, name order written ascending', () => {
    const invoke = vi.fn(async () => null);
    const snapshot = normalGallery();
    snapshot.settings.sort_by = 'name_desc';
    captureNormalState(snapshot, (s) => saverOver(invoke).saveForArchiveOpen(s));
    expect(invoke).toHaveBeenCalledTimes(1);
    const [name, args] = invoke.mock.calls[0] as unknown as [string, { settings: Record<string, unknown> }];
    expect(name).toBe('save_app_settings');
    expect(Object.keys(args.settings).sort()).toEqual(
      [
        'is_sidebar_open',
        'layout_mode',
        'grid_size',
        'sort_by',
        'selected_folder',
        'selected_media_types',
        'selected_extensions',
        'only_favorites',
        'only_with_metadata',
        'only_without_metadata',
        'max_dimension',
        'quick_scan_on_startup',
        'disable_gpu',
      ].sort(),
    );
    expect(args.settings.sort_by).toBe('name_asc');
    expect(args.settings.selected_extensions).toEqual(['png', 'webp']);
  });

  it('ignores a second open while one is pending', async () => {
    const pending = deferred<unknown>();
    const t = setup({ open_archive_by_id: () => pending.promise });
    const first = t.controller.handleOpenArchiveSession(archive);
    await flush();
    await t.controller.handleOpenArchiveSession({ ...archive, id: 'a2', history_key: '/m/other.zip' });
    expect(t.named('open_archive_by_id')).toHaveLength(1);
    expect(t.controller.getState().session?.isLoading).toBe(true);
    pending.resolve({ path: '/m/book.zip', items: [entry('a.png')] });
    await first;
    expect(t.controller.getState().session).toMatchObject({ id: 'a1', isLoading: false, items: [{ id: 'e-a.png', archive_id: 'a1' }] });
    expect(t.controller.getState().pendingId).toBeNull();
  });

  it('after "リセット" leaving saves no view state, until the next choice of folder or sort', async () => {
    const t = setup({ open_archive_by_id: openRoute([entry('b.png', 2), entry('a.png', 1)]) });
    t.setMap(
      new Map([
        ['/m/book.zip', {} as ReadingHistory],
        ['/m/book.zip|vol1', {} as ReadingHistory],
        ['/m/book.zip2', {} as ReadingHistory],
      ]),
    );
    await t.controller.handleOpenArchiveSession(archive);
    await t.controller.handleResetArchiveSession();
    expect(t.named('delete_reading_history')).toEqual([{ name: 'delete_reading_history', args: { archivePath: '/m/book.zip' } }]);
    expect([...t.getMap().keys()]).toEqual(['/m/book.zip2']);
    expect(t.controller.getState().session?.items.map((i) => i.archive_entry)).toEqual(['a.png', 'b.png']);
    await t.controller.handleCloseArchiveSession();
    expect(t.named('save_archive_view_state')).toHaveLength(0);

    await t.controller.handleOpenArchiveSession(archive);
    await t.controller.handleResetArchiveSession();
    t.controller.viewChanged();
    await t.controller.handleCloseArchiveSession();
    expect(t.named('save_archive_view_state')).toHaveLength(2);
  });

  it('a failing reset shows its toast and keeps the session, its filters and the map', async () => {
    const t = setup({
      open_archive_by_id: openRoute([]),
      delete_reading_history: () => Promise.reject(new Error('locked')),
    });
    t.setMap(new Map([['/m/book.zip', {} as ReadingHistory]]));
    await t.controller.handleOpenArchiveSession(archive);
    await t.controller.handleResetArchiveSession();
    expect(t.toasts).toEqual([RESET_FAILED_TOAST]);
    expect(t.getMap().size).toBe(1);
    await t.controller.handleCloseArchiveSession();
    expect(t.named('save_archive_view_state')).toHaveLength(1);
  });

  it('switching archives saves the first view and keeps the normal state of the first entry', async () => {
    const t = setup({ open_archive_by_id: openRoute([]), get_reading_history: () => null });
    const before = normalStateOf(t.gallery);
    await t.controller.handleOpenArchiveSession(archive);
    t.gallery.subfolder = 'vol2';
    await t.controller.handleOpenArchiveSession({ ...archive, id: 'a2', file_name: 'two.zip', history_key: '/m/two.zip' });
    expect(t.named('save_archive_view_state')[0].args).toEqual({
      archivePath: '/m/book.zip',
      lastSubfolder: 'vol2',
      sortBy: 'name_asc',
      filterExtensions: null,
      maxDimension: 256,
    });
    expect(t.named('save_app_settings')).toHaveLength(1);
    expect(t.controller.getState().session).toMatchObject({ id: 'a2', name: 'two.zip' });
    await t.controller.handleCloseArchiveSession();
    expect(t.restored).toHaveLength(1);
    expect(normalStateOf(t.gallery)).toEqual(before);
  });

  it('a failing open names the archive and says why, leaves the archive again and restores the gallery', async () => {
    const reason = 'Invalid zip archive: Invalid ZIP64 end of central directory record';
    const t = setup({ open_archive_by_id: () => Promise.reject(reason) });
    const before = normalStateOf(t.gallery);
    await t.controller.handleOpenArchiveSession(archive);
    expect(t.notices.shown).toEqual([`アーカイブを開けませんでした: book.zip（${reason}）`]);
    expect(t.controller.getState().session).toBeNull();
    expect(normalStateOf(t.gallery)).toEqual(before);
    expect(t.controller.getState().pendingId).toBeNull();
  });

  it('the next archive opened takes the notice of a failed one away as its opening starts', async () => {
    let answer: () => unknown = () => Promise.reject('Invalid zip archive: Could not find the end of the central directory');
    const t = setup({ open_archive_by_id: () => answer() });
    await t.controller.handleOpenArchiveSession(archive);
    expect(t.notices.current()).toMatch(/^アーカイブを開けませんでした: book\.zip/);
    const pending = deferred<unknown>();
    answer = () => pending.promise;
    const open = t.controller.handleOpenArchiveSession({ ...archive, id: 'a2', file_name: 'next.zip', history_key: '/m/next.zip' });
    expect(t.notices.current()).toBeNull();
    pending.resolve({ path: '/m/next.zip', items: [entry('a.png')] });
    await open;
    expect(t.controller.getState().session?.name).toBe('next.zip');
    expect(t.notices.current()).toBeNull();
  });

  it('an open left before it failed says nothing', async () => {
    const pending = deferred<unknown>();
    const t = setup({ open_archive_by_id: () => pending.promise });
    const open = t.controller.handleOpenArchiveSession(archive);
    await flush();
    await t.controller.handleCloseArchiveSession();
    pending.reject('Archive file does not exist');
    await open;
    expect(t.toasts).toEqual([]);
    expect(t.notices.shown).toEqual([]);
  });

  it('reads the open archive again with the metadata known, and leaves it once it is gone', async () => {
    const known = new Map<string, MetadataSync>([['e-b.png', { id: 'e-b.png', has_metadata: 3, width: 10, height: 20 }]]);
    let answer: () => unknown = openRoute([entry('a.png')]);
    const t = setup({ open_archive_by_id: () => answer() }, known);
    await t.controller.handleOpenArchiveSession(archive);
    answer = openRoute([entry('a.png'), entry('b.png')]);
    const items = await t.controller.reopenEntries('a1');
    expect(items.map((i) => [i.archive_entry, i.has_metadata])).toEqual([
      ['a.png', 1],
      ['b.png', 3],
    ]);
    expect(t.controller.getState().session?.items).toEqual(items);

    answer = () => Promise.reject('Invalid zip archive: Could not find the end of the central directory');
    await expect(t.controller.reopenEntries('a1')).rejects.toMatch(/^Invalid zip archive/);
    expect(t.controller.getState().session?.items).toEqual(items);

    answer = () => Promise.reject('Item is no longer registered: a1');
    await expect(t.controller.reopenEntries('a1')).rejects.toBe('Item is no longer registered: a1');
    expect(t.controller.getState().session).toBeNull();
    expect(t.restored).toHaveLength(1);
  });

  it('drops the entries of an open that was left before they arrived', async () => {
    const pending = deferred<unknown>();
    const t = setup({ open_archive_by_id: () => pending.promise });
    const open = t.controller.handleOpenArchiveSession(archive);
    await flush();
    await t.controller.handleCloseArchiveSession();
    pending.resolve({ path: '/m/book.zip', items: [entry('a.png')] });
    await open;
    expect(t.controller.getState().session).toBeNull();
  });

  it('an archive without a history key opens by the path of its item, and stops without one', async () => {
    const ok = setup({ get_item_path: () => '/m/x.zip', open_archive_by_id: openRoute([]) });
    await ok.controller.handleOpenArchiveSession({ ...archive, history_key: undefined });
    expect(ok.controller.getState().session?.path).toBe('/m/x.zip');
    const failing = setup({ get_item_path: () => Promise.reject(new Error('Item is no longer registered: a1')) });
    await failing.controller.handleOpenArchiveSession({ ...archive, history_key: undefined });
    expect(failing.controller.getState()).toMatchObject({ session: null, pendingId: null });
    expect(failing.named('open_archive_by_id')).toHaveLength(0);
  });

  it('merges the metadata known for entries into the opened list', async () => {
    const known = new Map<string, MetadataSync>([['e-a.png', { id: 'e-a.png', has_metadata: 3, width: 10, height: 20 }]]);
    const t = setup({ open_archive_by_id: openRoute([entry('a.png'), entry('b.png')]) }, known);
    await t.controller.handleOpenArchiveSession(archive);
    const [a, b] = t.controller.getState().session!.items;
    expect(a).toMatchObject({ has_metadata: 3, width: 10, height: 20 });
    expect(b.has_metadata).toBe(1);
  });
});

describe('archiveFiltersFrom', () => {
  const record = (extra: Partial<ReadingHistory>): ReadingHistory => ({
    archive_path: '/m/book.zip',
    last_page: 0,
    total_pages: 0,
    progress_percent: 0,
    reading_direction: 'right_to_left',
    ...extra,
  });
  it.each([
    ['no record', null, { subfolder: null, sortBy: 'name_asc', extensions: null, maxDimension: 384 }],
    [
      'folder, sort and extensions, no max_dimension key',
      record({ last_subfolder: 'vol2', sort_by: 'date_desc', filter_extensions: ['png'] }),
      { subfolder: 'vol2', sortBy: 'date_desc', extensions: ['png'], maxDimension: 384 },
    ],
    [
      'an empty sort keeps name order',
      record({ sort_by: '' }),
      { subfolder: null, sortBy: 'name_asc', extensions: null, maxDimension: 384 },
    ],
    [
      'a stored null clears the filter',
      record({ max_dimension: null }),
      { subfolder: null, sortBy: 'name_asc', extensions: null, maxDimension: null },
    ],
    [
      'a stored 128 replaces it',
      record({ max_dimension: 128 }),
      { subfolder: null, sortBy: 'name_asc', extensions: null, maxDimension: 128 },
    ],
    [
      'another number keeps it',
      record({ max_dimension: 300 }),
      { subfolder: null, sortBy: 'name_asc', extensions: null, maxDimension: 384 },
    ],
  ])('%s', (_, rec, expected) => {
    expect(archiveFiltersFrom(rec, 384)).toEqual(expected);
  });
});
