// The folder views' calls to the back end, with what each does when it fails, and the page's item form.
import type { InvokeFn } from '../page/boot';

export const FOLDER_DIALOG_TITLE = 'メディアフォルダを選択';

/** A media item as the back end sends it, in the page's form (no `path`, details loaded). */
export interface FolderItem {
  id: string;
  directory?: string | null;
  extension?: string | null;
  archive_entry?: string | null;
  archive_path?: string;
  has_metadata?: number;
  metadata?: unknown;
  width?: number | null;
  height?: number | null;
  is_temp?: boolean;
  details_loaded?: boolean;
  history_key?: string;
  [key: string]: unknown;
}

export interface TempScanResult {
  folder_path: string;
  items: FolderItem[];
  total_files: number;
  is_complete: boolean;
  generation: number;
}

export type SubfolderEntry = [path: string, count: number];

function record(value: unknown): Record<string, unknown> {
  return typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : {};
}

function num(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

/** Drops `path` and `archive_path`, marks the details loaded and keys the reading history. */
export function normalizeItem(raw: unknown): FolderItem | null {
  const r = record(raw);
  if (typeof r.id !== 'string') return null;
  const { path, archive_path, ...rest } = r;
  const item: FolderItem = { ...rest, id: r.id, details_loaded: true };
  if (typeof archive_path === 'string') item.history_key = archive_path;
  else if (r.media_type === 'archive' && typeof path === 'string') item.history_key = path;
  return item;
}

export function normalizeItems(raw: unknown): FolderItem[] {
  if (!Array.isArray(raw)) return [];
  const items: FolderItem[] = [];
  for (const entry of raw) {
    const item = normalizeItem(entry);
    if (item) items.push(item);
  }
  return items;
}

export function readTempScan(raw: unknown): TempScanResult {
  const r = record(raw);
  return {
    folder_path: typeof r.folder_path === 'string' ? r.folder_path : '',
    items: normalizeItems(r.items),
    total_files: num(r.total_files),
    is_complete: r.is_complete === true,
    generation: num(r.generation),
  };
}

export interface FolderClient {
  pickFolder(): Promise<string | null>;
  getWatchedFolders(): Promise<string[]>;
  scanFolder(folderPath: string): Promise<unknown>;
  removeWatchedFolder(folderPath: string): Promise<void>;
  getSubfolders(parentFolder: string): Promise<SubfolderEntry[]>;
  scanTempFolder(folderPath: string): Promise<TempScanResult>;
  cancelTempScan(folderPath: string): Promise<void>;
  unwatchTempFolder(folderPath: string): Promise<void>;
  promoteTempFolder(folderPath: string, generation: number): Promise<unknown>;
}

export function folderClient(
  invoke: InvokeFn,
  pickFolder: (title: string, options: { removeStrayNewFolder: boolean }) => Promise<string | null>,
): FolderClient {
  const swallow = async (name: string, args: Record<string, unknown>) => {
    await invoke(name, args).catch(() => {});
  };
  return {
    // Both of its choosers add what they choose, as a media folder or as a preview.
    pickFolder: () => pickFolder(FOLDER_DIALOG_TITLE, { removeStrayNewFolder: true }),
    getWatchedFolders: async () => {
      try {
        const answer = await invoke('get_watched_folders');
        return Array.isArray(answer) ? answer.filter((f): f is string => typeof f === 'string') : [];
      } catch {
        return [];
      }
    },
    scanFolder: (folderPath) => invoke('scan_folder', { folderPath }),
    removeWatchedFolder: async (folderPath) => {
      await invoke('remove_watched_folder', { folderPath, removeItems: true });
    },
    getSubfolders: async (parentFolder) => {
      try {
        const answer = await invoke('get_subfolders', { parentFolder });
        if (!Array.isArray(answer)) return [];
        return answer
          .filter((e): e is [string, number] => Array.isArray(e) && typeof e[0] === 'string')
          .map(([path, count]): SubfolderEntry => [path, num(count)]);
      } catch {
        return [];
      }
    },
    scanTempFolder: async (folderPath) => readTempScan(await invoke('scan_temp_folder', { folderPath })),
    cancelTempScan: (folderPath) => swallow('cancel_temp_scan', { folderPath }),
    unwatchTempFolder: (folderPath) => swallow('unwatch_temp_folder', { folderPath }),
    promoteTempFolder: (folderPath, generation) => invoke('promote_temp_folder', { folderPath, generation }),
  };
}
