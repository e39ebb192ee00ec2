// The previews' item rules: a scan answer settled with what arrived while it was awaited, a watcher batch
// applied to the open previews, and a chunk event read from whatever the back end sent.
import { describe, expect, it } from 'vitest';
import type { FolderItem } from './client';
import {
  itemInFolder,
  previewItemsAfterBatch,
  readChunk,
  settleScan,
  type PendingTempScan,
  type TempFolderRecord,
  type TempScanChunk,
} from './folderState';

const item = (id: string, directory = '/p', extra: Partial<FolderItem> = {}): FolderItem => ({ id, directory, ...extra });
const ids = (items: readonly FolderItem[]) => items.map((i) => i.id);
const chunk = (items: FolderItem[], generation: number, extra: Partial<TempScanChunk> = {}): TempScanChunk => ({
  folder_path: '/p',
  items,
  current: items.length,
  total: 10,
  is_complete: false,
  generation,
  ...extra,
});
const buffer = (chunks: TempScanChunk[], created: FolderItem[] = [], deleted: string[] = []): PendingTempScan => ({
  chunks,
  created: new Map(created.map((c) => [c.id, c])),
  deleted: new Set(deleted),
});

describe('settleScan', () => {
  const answer = { items: [item('a'), item('b')], is_complete: false, total_files: 4, generation: 2 };
  it.each<[string, PendingTempScan, string[], boolean, number]>([
    ['nothing arrived meanwhile', buffer([]), ['a', 'b'], false, 4],
    [
      'a chunk of the generation appends its new items',
      buffer([chunk([item('b'), item('c')], 2, { total: 6 })]),
      ['a', 'b', 'c'],
      false,
      6,
    ],
    ['a chunk of another generation is ignored', buffer([chunk([item('z')], 1, { is_complete: true, total: 9 })]), ['a', 'b'], false, 4],
    ['the last chunk completes the scan', buffer([chunk([item('c')], 2, { is_complete: true, total: 3 })]), ['a', 'b', 'c'], true, 3],
    ['a created item replaces its namesake or is added', buffer([], [item('b', '/p', { width: 7 }), item('d')]), ['a', 'b', 'd'], false, 4],
    ['a deleted item leaves, also when a chunk brought it', buffer([chunk([item('c')], 2)], [], ['a', 'c']), ['b'], false, 10],
  ])('%s', (_name, pending, expected, complete, total) => {
    const settled = settleScan(answer, pending);
    expect(ids(settled.items)).toEqual(expected);
    expect(settled.complete).toBe(complete);
    expect(settled.total).toBe(total);
  });

  it('keeps the replacement the watcher sent', () => {
    const settled = settleScan(answer, buffer([], [item('b', '/p', { width: 7 })]));
    expect(settled.items[1].width).toBe(7);
  });
});

describe('previewItemsAfterBatch', () => {
  const record = (path: string): TempFolderRecord => ({
    id: path,
    name: path,
    path,
    item_count: 0,
    total_files: 0,
    is_scanning: false,
    generation: 1,
  });
  const held = { '/p': [item('a'), item('b')], '/q': [item('c', '/q')] };
  it.each<[string, FolderItem[], string[], Record<string, string[]>]>([
    ['an empty batch keeps every list', [], [], { '/p': ['a', 'b'], '/q': ['c'] }],
    ['a deletion leaves whichever preview held it', [], ['b', 'c'], { '/p': ['a'], '/q': [] }],
    ['a created item joins only the preview whose folder holds it', [item('d', '/q/sub')], [], { '/p': ['a', 'b'], '/q': ['c', 'd'] }],
    ['an item outside every preview joins none', [item('e', '/elsewhere')], [], { '/p': ['a', 'b'], '/q': ['c'] }],
    ['an archive entry never joins a folder preview', [item('f', '/p', { archive_entry: 'x.png' })], [], { '/p': ['a', 'b'], '/q': ['c'] }],
  ])('%s', (_name, created, deleted, expected) => {
    const next = previewItemsAfterBatch([record('/p'), record('/q')], held, created, deleted);
    expect(Object.fromEntries(Object.entries(next).map(([path, list]) => [path, ids(list)]))).toEqual(expected);
  });

  it('marks the items it adds as temporary', () => {
    const next = previewItemsAfterBatch([record('/p')], { '/p': [] }, [item('d')], []);
    expect(next['/p'][0].is_temp).toBe(true);
  });
});

describe('readChunk', () => {
  it.each<[string, unknown, Partial<TempScanChunk> | null]>([
    ['not an object', 'chunk', null],
    ['null', null, null],
    ['no folder path', { items: [] }, null],
    [
      'a full chunk',
      { folder_path: '/p', items: [{ id: 'a' }], current: 1, total: 2, is_complete: true, generation: 3 },
      { current: 1, total: 2, is_complete: true, generation: 3 },
    ],
    [
      'numbers that are not finite read as 0',
      { folder_path: '/p', current: Number.NaN, total: 'x', generation: Infinity },
      { current: 0, total: 0, generation: 0 },
    ],
    ['a completion flag other than true is false', { folder_path: '/p', is_complete: 'yes' }, { is_complete: false }],
  ])('%s', (_name, raw, expected) => {
    const read = readChunk(raw);
    if (expected === null) expect(read).toBeNull();
    else expect(read).toMatchObject({ folder_path: '/p', ...expected });
  });
});

describe('itemInFolder', () => {
  it.each([
    [{ directory: '/m/a/x' }, true],
    [{ directory: '/M/A' }, true],
    [{ directory: '/m/a\\b' }, false],
    [{ directory: '/m/a', archive_entry: 'p/1.png' }, false],
    [{ directory: '' }, false],
    [{}, false],
  ])('item %j lies in /m/a: %s', (item, inside) => expect(itemInFolder(item, '/m/a')).toBe(inside));
});
