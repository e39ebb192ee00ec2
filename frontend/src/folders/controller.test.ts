// The folder views' controllers over a scripted back end: adding folders, previews with chunks and watcher
// changes arriving while the scan is awaited, closing and promoting.
import { describe, expect, it, vi } from 'vitest';
import type { FolderClient, FolderItem, TempScanResult } from './client';
import { ALREADY_REGISTERING, FolderViewsController, PARENT_IN_USE, PROMOTE_FAILED } from './controller';
import { displayedFolders, isRegistering, mergeMetadataEntry, type MetadataSyncEntry } from './folderState';

/** A promise the test settles when it chooses. */
function deferred<T>() {
  let resolve: (value: T) => void = () => {};
  let reject: (error: unknown) => void = () => {};
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const item = (id: string, directory = '/p', extra: Partial<FolderItem> = {}): FolderItem => ({ id, directory, has_metadata: 0, ...extra });

function setup(overrides: Partial<FolderClient> = {}, picks: (string | null)[] = []) {
  const calls: string[] = [];
  const client: FolderClient = {
    pickFolder: vi.fn(async () => picks.shift() ?? null),
    getWatchedFolders: vi.fn(async () => controller.get().watchedFolders),
    scanFolder: vi.fn(async (p: string) => void calls.push(`scan ${p}`)),
    removeWatchedFolder: vi.fn(async (p: string) => void calls.push(`remove ${p}`)),
    getSubfolders: vi.fn(async () => [['/m/a/x', 3]] as [string, number][]),
    scanTempFolder: vi.fn(async (p: string): Promise<TempScanResult> => ({
      folder_path: p,
      items: [],
      total_files: 0,
      is_complete: true,
      generation: 1,
    })),
    cancelTempScan: vi.fn(async (p: string) => void calls.push(`cancel ${p}`)),
    unwatchTempFolder: vi.fn(async (p: string) => void calls.push(`unwatch ${p}`)),
    promoteTempFolder: vi.fn(async (p: string, g: number) => void calls.push(`promote ${p} ${g}`)),
  };
  for (const [name, fn] of Object.entries(overrides)) (client as unknown as Record<string, unknown>)[name] = vi.fn(fn as () => unknown);
  const toasts: string[] = [];
  const refresh = vi.fn();
  const catalogChanged = vi.fn();
  const gallery = {
    dropItemsInFolder: vi.fn(),
    clearTileSelection: vi.fn(),
    itemsDeleted: vi.fn(),
    folderChosen: vi.fn(),
    tempFolderChosen: vi.fn(),
    scheduleCatalogRefresh: vi.fn(),
  };
  const controller = new FolderViewsController({
    client,
    showToast: (m) => toasts.push(m),
    refresh,
    catalogChanged,
    now: () => 1700000000000,
  });
  controller.connectGallery(gallery);
  return { controller, client, calls, toasts, refresh, catalogChanged, gallery, pick: (path: string | null) => picks.push(path as string) };
}

describe('adding a watched folder', () => {
  it.each<[string, string[], string, string[], string[], string | null]>([
    ['the same folder selects it', ['/m/a'], '/M/A/', [], [PARENT_IN_USE], '/m/a'],
    ['a folder inside selects the parent', ['/m/a'], '/m/a/b', [], [PARENT_IN_USE], '/m/a'],
    [
      'a parent of two absorbs them',
      ['/m/a', '/m/b', '/n'],
      '/m',
      ['scan /m'],
      ['親フォルダに統合しました（2件の子フォルダ登録を吸収）'],
      '/m',
    ],
    ['a new folder is scanned without a word', ['/m/a'], '/n', ['scan /n'], [], '/n'],
  ])('%s', async (_, watched, chosen, calls, toasts, selected) => {
    const s = setup({}, [chosen]);
    s.controller.setWatchedFolders(watched);
    await s.controller.addWatchedFolder();
    expect(s.calls).toEqual(calls);
    expect(s.toasts).toEqual(toasts);
    expect(s.controller.get().selectedFolder).toBe(selected);
    expect(s.refresh).toHaveBeenCalledTimes(calls.length);
  });

  it('shows the folder while it registers, then as a watched folder', async () => {
    const scan = deferred<unknown>();
    const s = setup({ scanFolder: () => scan.promise }, ['/n']);
    const adding = s.controller.addWatchedFolder();
    await vi.waitFor(() => expect(s.controller.get().operations['/n']).toEqual({ phase: 'scanning' }));
    expect(displayedFolders(s.controller.get())).toEqual(['/n']);
    expect(isRegistering(s.controller.get())).toBe(true);
    await expect(s.controller.scanFolder('/n')).rejects.toBe(ALREADY_REGISTERING);
    scan.resolve(5);
    await adding;
    expect(s.controller.get().watchedFolders).toEqual(['/n']);
    expect(s.controller.get().operations).toEqual({});
  });

  it('leaves a failed folder in the list with its error until the next attempt', async () => {
    const s = setup({ scanFolder: async () => Promise.reject('Permission denied') }, ['/n', '/n']);
    await s.controller.addWatchedFolder();
    expect(s.controller.get().operations['/n']).toEqual({ phase: 'error', error: 'Permission denied' });
    expect(displayedFolders(s.controller.get())).toEqual(['/n']);
    expect(isRegistering(s.controller.get())).toBe(false);
    s.client.scanFolder = vi.fn(async () => 1);
    await s.controller.addWatchedFolder();
    expect(s.controller.get().operations).toEqual({});
  });

  it('selects an overlapping preview instead of scanning, and does nothing over a running clean-up', async () => {
    const s = setup({}, ['/t/inner', '/t', '/c/x']);
    await s.controller.openTempPreview();
    s.controller.selectTempFolder('/t/inner');
    await s.controller.addWatchedFolder();
    expect(s.controller.get().selectedTempFolder).toBe('/t/inner');
    s.controller.folderUnwatched('/c', true);
    await s.controller.addWatchedFolder();
    expect(s.client.scanFolder).not.toHaveBeenCalled();
    s.controller.cleanupComplete('/c');
    s.pick('/c/x');
    await s.controller.addWatchedFolder();
    expect(s.client.scanFolder).toHaveBeenCalledWith('/c/x');
  });

  it('does nothing when the dialog is cancelled', async () => {
    const s = setup({}, [null]);
    await s.controller.addWatchedFolder();
    expect(s.client.scanFolder).not.toHaveBeenCalled();
    expect(s.gallery.clearTileSelection).not.toHaveBeenCalled();
  });
});

describe('removing, expanding and selecting', () => {
  it('removes with its items and deselects a selection inside it', async () => {
    const s = setup();
    s.controller.setWatchedFolders(['/m/a', '/m/b']);
    s.controller.selectFolder('/m/a/x');
    s.client.getWatchedFolders = vi.fn(async () => ['/m/b']);
    await s.controller.removeWatchedFolder('/m/a');
    expect(s.calls).toEqual(['remove /m/a']);
    expect(s.controller.get()).toMatchObject({ watchedFolders: ['/m/b'], selectedFolder: null });
    expect(s.gallery.dropItemsInFolder).toHaveBeenCalledWith('/m/a');
  });

  it('loads subfolders on every expansion and deselects a folder holding the selection', async () => {
    const s = setup();
    await s.controller.toggleExpanded('/m/a');
    expect(s.controller.get().subfolders['/m/a']).toEqual([['/m/a/x', 3]]);
    await s.controller.toggleExpanded('/m/a');
    expect(s.controller.get().expanded.has('/m/a')).toBe(false);
    await s.controller.toggleExpanded('/m/a');
    expect(s.client.getSubfolders).toHaveBeenCalledTimes(2);
    s.controller.selectFolder('/m/a/x');
    s.controller.selectFolder('/m/a');
    expect(s.controller.get().selectedFolder).toBeNull();
  });

  it('asks every expanded row for its counts again when the catalog changed, dropping answers a later one overtook', async () => {
    const answers: Record<string, ReturnType<typeof deferred<[string, number][]>>[]> = {};
    const s = setup({
      getSubfolders: (path: string) => {
        const answer = deferred<[string, number][]>();
        (answers[path] ??= []).push(answer);
        return answer.promise;
      },
    });
    const expand = (path: string) => {
      const done = s.controller.toggleExpanded(path);
      answers[path].at(-1)!.resolve([[`${path}/x`, 12]]);
      return done;
    };
    await expand('/m/a');
    await expand('/m/b');
    await expand('/m/a/x');
    await s.controller.toggleExpanded('/m/b');
    // The catalog lost files: the expanded rows ask again; a collapsed row does not.
    const reload = s.controller.reloadExpandedSubfolders();
    expect(Object.fromEntries(Object.entries(answers).map(([path, list]) => [path, list.length]))).toEqual({
      '/m/a': 2,
      '/m/b': 1,
      '/m/a/x': 2,
    });
    const again = s.controller.reloadExpandedSubfolders();
    answers['/m/a'][2].resolve([['/m/a/x', 0]]);
    answers['/m/a'][1].resolve([['/m/a/x', 5]]);
    answers['/m/a/x'][1].resolve([]);
    answers['/m/a/x'][2].resolve([]);
    await Promise.all([reload, again]);
    expect(s.controller.get().subfolders).toMatchObject({ '/m/a': [['/m/a/x', 0]], '/m/a/x': [] });
    expect(s.controller.get().subfolders['/m/b']).toEqual([['/m/b/x', 12]]);
  });
});

describe('the folder choice handed to the gallery', () => {
  it("hands over each change of the chosen folder once, and takes the gallery's own changes without echo", async () => {
    const s = setup();
    s.controller.setWatchedFolders(['/m/a', '/m/b']);
    s.controller.selectFolder('/m/a');
    s.controller.selectFolder('/m/b');
    s.controller.selectFolder('/m/b');
    s.controller.showSelectedFolder('/m/a');
    expect(s.controller.get().selectedFolder).toBe('/m/a');
    s.client.getWatchedFolders = vi.fn(async () => ['/m/b']);
    await s.controller.removeWatchedFolder('/m/a');
    s.controller.folderUnwatched('/m/b', false);
    expect(s.gallery.folderChosen.mock.calls).toEqual([['/m/a'], ['/m/b'], [null], [null]]);
  });
});

describe('temporary previews', () => {
  it('hands the user’s choice of preview to the gallery, takes the gallery’s own without echo, and chunks refresh the whole gallery once', async () => {
    const s = setup(
      { scanTempFolder: async (p: string) => ({ folder_path: p, items: [], total_files: 2, is_complete: false, generation: 4 }) },
      ['/p'],
    );
    s.controller.setWatchedFolders(['/m/a']);
    s.controller.selectFolder('/m/a');
    await s.controller.openTempPreview();
    s.controller.selectTempFolder('/p');
    s.controller.selectTempFolder('/p');
    expect(s.gallery.tempFolderChosen.mock.calls).toEqual([['/p'], ['/p']]);
    s.controller.showSelectedTempFolder(null);
    s.controller.selectFolder('/m/a');
    s.controller.showSelectedTempFolder('/p');
    expect(s.controller.get()).toMatchObject({ selectedTempFolder: '/p', selectedFolder: null });
    expect(s.gallery.tempFolderChosen).toHaveBeenCalledTimes(2);
    expect(s.gallery.folderChosen.mock.calls).toEqual([['/m/a'], [null], ['/m/a'], [null]]);

    const chunk = { folder_path: '/p', items: [item('a')], current: 1, total: 2, is_complete: false, generation: 4 };
    s.controller.tempScanChunk(chunk);
    expect(s.gallery.scheduleCatalogRefresh).not.toHaveBeenCalled();
    s.controller.showSelectedTempFolder(null);
    s.controller.tempScanChunk({ ...chunk, items: [item('b')] });
    s.controller.tempScanChunk({ ...chunk, items: [item('c')], current: 2, is_complete: true });
    expect(s.gallery.scheduleCatalogRefresh).toHaveBeenCalledTimes(2);
    expect(s.refresh).not.toHaveBeenCalled();
  });

  it('merges a chunk that came before the answer, ignores another generation and later duplicates', async () => {
    const scan = deferred<TempScanResult>();
    const s = setup({ scanTempFolder: () => scan.promise }, ['/p']);
    const opening = s.controller.openTempPreview();
    await vi.waitFor(() => expect(s.client.scanTempFolder).toHaveBeenCalled());
    s.controller.tempScanChunk({
      folder_path: '/p',
      items: [item('b'), item('a')],
      current: 1000,
      total: 1500,
      is_complete: false,
      generation: 7,
    });
    s.controller.tempScanChunk({ folder_path: '/p', items: [item('old')], current: 1000, total: 9, is_complete: true, generation: 6 });
    scan.resolve({ folder_path: '/p', items: [item('a')], total_files: 1500, is_complete: false, generation: 7 });
    await opening;
    const state = s.controller.get();
    expect(state.tempItems['/p'].map((i) => i.id)).toEqual(['a', 'b']);
    expect(state.tempItems['/p'].every((i) => i.is_temp)).toBe(true);
    expect(state.tempFolders).toEqual([
      { id: 'temp-1700000000000', name: 'p', path: '/p', item_count: 2, total_files: 1500, is_scanning: true, generation: 7 },
    ]);
    expect(state.selectedTempFolder).toBe('/p');
    s.controller.tempScanChunk({ folder_path: '/p', items: [item('x')], current: 1500, total: 1500, is_complete: false, generation: 8 });
    s.controller.tempScanChunk({
      folder_path: '/p',
      items: [item('b', '/p', { has_metadata: 3 }), item('c')],
      current: 1500,
      total: 1500,
      is_complete: true,
      generation: 7,
    });
    const after = s.controller.get();
    expect(after.tempItems['/p'].map((i) => [i.id, i.has_metadata])).toEqual([
      ['a', 0],
      ['b', 0],
      ['c', 0],
    ]);
    expect(after.tempFolders[0]).toMatchObject({ item_count: 3, is_scanning: false });
  });

  it('keeps an item the watcher deleted during the scan out of its later chunk', async () => {
    const scan = deferred<TempScanResult>();
    const s = setup({ scanTempFolder: () => scan.promise }, ['/p']);
    const opening = s.controller.openTempPreview();
    await vi.waitFor(() => expect(s.client.scanTempFolder).toHaveBeenCalled());
    s.controller.batchSync([item('new', '/p/sub'), item('elsewhere', '/q')], ['gone']);
    scan.resolve({ folder_path: '/p', items: [item('a'), item('gone')], total_files: 3, is_complete: false, generation: 2 });
    await opening;
    expect(s.controller.get().tempItems['/p'].map((i) => i.id)).toEqual(['a', 'new']);
    s.controller.batchSync([], ['late']);
    s.controller.tempScanChunk({
      folder_path: '/p',
      items: [item('gone'), item('late'), item('c')],
      current: 3,
      total: 3,
      is_complete: true,
      generation: 2,
    });
    expect(s.controller.get().tempItems['/p'].map((i) => i.id)).toEqual(['a', 'new', 'c']);
    expect(s.gallery.itemsDeleted).toHaveBeenCalledWith(['late']);
  });

  it('opening the parent of two previews closes both', async () => {
    const s = setup({}, ['/p/a', '/p/b', '/p']);
    await s.controller.openTempPreview();
    await s.controller.openTempPreview();
    await s.controller.openTempPreview();
    expect(s.calls).toEqual(['unwatch /p/a', 'unwatch /p/b']);
    expect(s.controller.get().tempFolders.map((t) => t.path)).toEqual(['/p']);
    expect(Object.keys(s.controller.get().tempItems)).toEqual(['/p']);
  });

  it.each([
    ['inside an open preview selects it', '/p/x', '/p', null],
    ['over a watched folder selects that folder', '/m', null, '/m/a'],
  ])('a preview %s', async (_, chosen, temp, folder) => {
    const s = setup({}, ['/p', chosen]);
    s.controller.setWatchedFolders(['/m/a']);
    await s.controller.openTempPreview();
    await s.controller.openTempPreview();
    expect(s.client.scanTempFolder).toHaveBeenCalledTimes(1);
    expect(s.controller.get()).toMatchObject({ selectedTempFolder: temp, selectedFolder: folder });
  });

  it('drops the buffer when the scan is refused, and a close during the scan wins', async () => {
    const scan = deferred<TempScanResult>();
    const s = setup({ scanTempFolder: () => scan.promise }, ['/p']);
    const opening = s.controller.openTempPreview();
    await vi.waitFor(() => expect(s.client.scanTempFolder).toHaveBeenCalled());
    await s.controller.closeTempFolder('/p');
    scan.resolve({ folder_path: '/p', items: [item('a')], total_files: 1, is_complete: true, generation: 1 });
    await opening;
    expect(s.controller.get().tempFolders).toEqual([]);
    s.client.scanTempFolder = vi.fn(async () => Promise.reject('このフォルダは既に登録されています'));
    s.pick('/p');
    await s.controller.openTempPreview();
    s.controller.tempScanChunk({ folder_path: '/p', items: [item('a')], current: 1, total: 1, is_complete: true, generation: 1 });
    expect(s.controller.get().tempFolders).toEqual([]);
  });

  it('promotes once, not while scanning, and selects the new folder', async () => {
    const promote = deferred<unknown>();
    const s = setup({ promoteTempFolder: vi.fn(() => promote.promise) }, ['/p']);
    s.client.scanTempFolder = vi.fn(async (p: string) => ({
      folder_path: p,
      items: [item('a')],
      total_files: 2,
      is_complete: false,
      generation: 4,
    }));
    await s.controller.openTempPreview();
    await s.controller.promoteTempFolder('/p');
    expect(s.client.promoteTempFolder).not.toHaveBeenCalled();
    s.controller.tempScanChunk({ folder_path: '/p', items: [item('b')], current: 2, total: 2, is_complete: true, generation: 4 });
    const first = s.controller.promoteTempFolder('/p');
    await s.controller.promoteTempFolder('/p');
    expect(s.client.promoteTempFolder).toHaveBeenCalledTimes(1);
    expect(s.client.promoteTempFolder).toHaveBeenCalledWith('/p', 4);
    s.client.getWatchedFolders = vi.fn(async () => ['/p']);
    promote.resolve(2);
    await first;
    expect(s.catalogChanged).toHaveBeenCalledTimes(1);
    expect(s.controller.get()).toMatchObject({
      tempFolders: [],
      tempItems: {},
      selectedTempFolder: null,
      selectedFolder: '/p',
      watchedFolders: ['/p'],
    });
  });

  it('a failed promotion keeps the preview and says so', async () => {
    const s = setup({ promoteTempFolder: async () => Promise.reject('overlaps') }, ['/p']);
    await s.controller.openTempPreview();
    await s.controller.promoteTempFolder('/p');
    expect(s.toasts).toEqual([PROMOTE_FAILED]);
    expect(s.catalogChanged).not.toHaveBeenCalled();
    expect(s.controller.get().tempFolders).toHaveLength(1);
  });

  it('cancel stops the scan and closes the preview', async () => {
    const s = setup({}, ['/p']);
    await s.controller.openTempPreview();
    await s.controller.cancelTempScan('/p');
    expect(s.calls).toEqual(['cancel /p', 'unwatch /p']);
    expect(s.controller.get()).toMatchObject({ tempFolders: [], selectedTempFolder: null });
    expect(s.gallery.dropItemsInFolder).toHaveBeenCalledWith('/p');
  });

  it('metadata of the session reaches items now and items that arrive later', async () => {
    const s = setup({}, ['/p']);
    s.controller.metadataSync([{ id: 'b', has_metadata: 3, metadata: { prompt: 'cat' }, width: 8, height: 6 }]);
    s.client.scanTempFolder = vi.fn(async (p: string) => ({
      folder_path: p,
      items: [item('a'), item('b')],
      total_files: 2,
      is_complete: true,
      generation: 1,
    }));
    await s.controller.openTempPreview();
    const before = s.controller.get().tempItems;
    expect(before['/p'][1]).toMatchObject({ has_metadata: 3, metadata: { prompt: 'cat' }, width: 8 });
    s.controller.metadataSync([{ id: 'zzz', has_metadata: 1 }]);
    expect(s.controller.get().tempItems).toBe(before);
    s.controller.metadataSync([{ id: 'a', has_metadata: 1, width: 4, height: 3 }]);
    expect(s.controller.get().tempItems['/p'][0]).toMatchObject({ has_metadata: 1, width: 4, height: 3 });
    expect(s.controller.get().tempItems['/p'][1]).toBe(before['/p'][1]);
  });
});

describe('mergeMetadataEntry', () => {
  const base = item('a', '/p', { has_metadata: 3, metadata: { prompt: 'x' }, width: 1, height: 2 });
  it.each<[string, MetadataSyncEntry, Partial<FolderItem>]>([
    ['takes carried metadata', { id: 'a', has_metadata: 3, metadata: { prompt: 'y' } }, { metadata: { prompt: 'y' } }],
    ['clears on a carried null', { id: 'a', has_metadata: 3, metadata: null }, { metadata: undefined }],
    ['clears on level 2 without metadata', { id: 'a', has_metadata: 2 }, { has_metadata: 2, metadata: undefined }],
    [
      'keeps it otherwise',
      { id: 'a', has_metadata: 1, width: null },
      { has_metadata: 1, metadata: { prompt: 'x' }, width: null, height: 2 },
    ],
  ])('%s', (_, entry, expected) => {
    expect(mergeMetadataEntry(base, entry)).toMatchObject(expected);
  });
  it('answers the same object when nothing changes', () => {
    expect(mergeMetadataEntry(base, { id: 'a', has_metadata: 3, width: 1 })).toBe(base);
  });
});
