// The folder views' state and its rules without the back end: what the sidebar lists, whether a folder is
// being added, and how a preview's items take in its chunks, the watcher's changes and metadata syncs.
import type { FolderItem, SubfolderEntry } from './client';
import { normalizeItems } from './client';
import { sameOrInside } from '../common/paths';

export type OperationPhase = 'registering' | 'scanning' | 'error';

export interface FolderOperation {
  phase: OperationPhase;
  error?: string;
}

export interface TempFolderRecord {
  id: string;
  name: string;
  path: string;
  item_count: number;
  total_files: number;
  is_scanning: boolean;
  generation: number;
}

export interface FolderViewsState {
  watchedFolders: string[];
  operations: Readonly<Record<string, FolderOperation>>;
  pendingCleanups: ReadonlySet<string>;
  expanded: ReadonlySet<string>;
  subfolders: Readonly<Record<string, SubfolderEntry[]>>;
  tempFolders: TempFolderRecord[];
  tempItems: Readonly<Record<string, FolderItem[]>>;
  selectedFolder: string | null;
  selectedTempFolder: string | null;
}

export interface TempScanChunk {
  folder_path: string;
  items: FolderItem[];
  current: number;
  total: number;
  is_complete: boolean;
  generation: number;
}

export interface MetadataSyncEntry {
  id: string;
  has_metadata: number;
  metadata?: unknown;
  width?: number | null;
  height?: number | null;
}

export const EMPTY_FOLDER_VIEWS: FolderViewsState = {
  watchedFolders: [],
  operations: {},
  pendingCleanups: new Set(),
  expanded: new Set(),
  subfolders: {},
  tempFolders: [],
  tempItems: {},
  selectedFolder: null,
  selectedTempFolder: null,
};

/** The watched folders, then those being added that are not watched yet. */
export function displayedFolders(state: FolderViewsState): string[] {
  const shown = [...state.watchedFolders];
  for (const path of Object.keys(state.operations)) if (!shown.includes(path)) shown.push(path);
  return shown;
}

/** True while a folder is being added (its operation has not failed). */
export function isRegistering(state: FolderViewsState): boolean {
  return Object.values(state.operations).some((op) => op.phase !== 'error');
}

/**
 * A metadata sync entry merged into an item: metadata taken when the entry carries it, cleared when the item
 * is analysed without metadata; the same object when nothing changes.
 */
export function mergeMetadataEntry<T extends FolderItem>(item: T, entry: MetadataSyncEntry): T {
  const next: T = { ...item, has_metadata: entry.has_metadata };
  if ('metadata' in entry) next.metadata = entry.metadata ?? undefined;
  else if (entry.has_metadata === 2) next.metadata = undefined;
  if (entry.width !== undefined) next.width = entry.width;
  if (entry.height !== undefined) next.height = entry.height;
  const keys = new Set([...Object.keys(item), ...Object.keys(next)]);
  for (const key of keys) if (item[key] !== next[key]) return next;
  return item;
}

export function withoutKey<T>(map: Readonly<Record<string, T>>, key: string): Record<string, T> {
  const next = { ...map };
  delete next[key];
  return next;
}

export function setWith<T>(set: ReadonlySet<T>, value: T, present: boolean): Set<T> {
  const next = new Set(set);
  if (present) next.add(value);
  else next.delete(value);
  return next;
}

/** Appends items whose ids are not there yet; the first occurrence wins. */
export function appendNew(items: FolderItem[], more: readonly FolderItem[]): FolderItem[] {
  const ids = new Set(items.map((item) => item.id));
  const out = [...items];
  for (const item of more) {
    if (ids.has(item.id)) continue;
    ids.add(item.id);
    out.push(item);
  }
  return out;
}

/** Replaces by id, or adds at the end. */
export function upsert(items: FolderItem[], created: readonly FolderItem[]): FolderItem[] {
  if (created.length === 0) return items;
  const index = new Map(items.map((item, i) => [item.id, i]));
  const out = [...items];
  for (const item of created) {
    const at = index.get(item.id);
    if (at === undefined) {
      index.set(item.id, out.length);
      out.push(item);
    } else out[at] = item;
  }
  return out;
}

export interface PendingTempScan {
  chunks: TempScanChunk[];
  created: Map<string, FolderItem>;
  deleted: Set<string>;
}

/** A preview's scan answer with what arrived while it was awaited: chunks of its generation, then watcher changes. */
export function settleScan(
  result: { items: FolderItem[]; is_complete: boolean; total_files: number; generation: number },
  buffer: PendingTempScan,
): { items: FolderItem[]; complete: boolean; total: number } {
  let items = result.items;
  let complete = result.is_complete;
  let total = result.total_files;
  for (const chunk of buffer.chunks) {
    if (chunk.generation !== result.generation) continue;
    items = appendNew(items, chunk.items);
    if (chunk.is_complete) complete = true;
    total = chunk.total;
  }
  items = upsert(items, [...buffer.created.values()]).filter((item) => !buffer.deleted.has(item.id));
  return { items, complete, total };
}

export interface FolderItemRef {
  directory?: string | null;
  archive_entry?: string | null;
}

/**
 * Whether the item lies in the preview folder, as the folder sets place a watcher's paths; archive entries
 * belong to their archive, not to the folder the archive lies in.
 */
export function itemInFolder(item: FolderItemRef, folder: string): boolean {
  if (typeof item.archive_entry === 'string') return false;
  return typeof item.directory === 'string' && item.directory !== '' && sameOrInside(item.directory, folder);
}

/** Each preview's items after a watcher batch: deleted ids gone, created items inside its folder added or replaced. */
export function previewItemsAfterBatch(
  tempFolders: readonly TempFolderRecord[],
  tempItems: Readonly<Record<string, FolderItem[]>>,
  created: readonly FolderItem[],
  deletedIds: readonly string[],
): Record<string, FolderItem[]> {
  const gone = new Set(deletedIds);
  const next: Record<string, FolderItem[]> = { ...tempItems };
  for (const record of tempFolders) {
    const own = created.filter((item) => itemInFolder(item, record.path)).map((item) => ({ ...item, is_temp: true }));
    next[record.path] = upsert(
      (next[record.path] ?? []).filter((item) => !gone.has(item.id)),
      own,
    );
  }
  return next;
}

export function readChunk(raw: unknown): TempScanChunk | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.folder_path !== 'string') return null;
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  return {
    folder_path: r.folder_path,
    items: normalizeItems(r.items),
    current: num(r.current),
    total: num(r.total),
    is_complete: r.is_complete === true,
    generation: num(r.generation),
  };
}
