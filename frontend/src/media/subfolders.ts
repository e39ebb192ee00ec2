// The folders inside an archive, from its entries' names, and the keys of its reading history.
import type { GalleryItem } from './types';
import type { ReadingHistory } from './archiveClient';

/** "/" for an entry at the root, else its folder with "/" separators and no trailing "/". */
export function entryFolderOf(entryName: string): string {
  const name = entryName.replace(/\\/g, '/');
  const last = name.lastIndexOf('/');
  return last <= 0 ? '/' : name.slice(0, last);
}

export interface ArchiveSubfolders {
  folders: string[];
  /** Offered only beside at least one folder: an archive without folders needs no choice. */
  hasRoot: boolean;
}

function byCodeUnits(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

export function archiveSubfoldersOf(items: readonly Pick<GalleryItem, 'archive_entry'>[]): ArchiveSubfolders {
  const folders = new Set<string>();
  let atRoot = false;
  for (const item of items) {
    if (typeof item.archive_entry !== 'string') continue;
    const folder = entryFolderOf(item.archive_entry);
    if (folder === '/') atRoot = true;
    else folders.add(folder);
  }
  const list = [...folders].sort(byCodeUnits);
  return { folders: list, hasRoot: atRoot && list.length > 0 };
}

/** Whether the entry lies in the chosen folder; null chooses every folder. */
export function isInSubfolder(item: Pick<GalleryItem, 'archive_entry'>, subfolder: string | null): boolean {
  if (subfolder === null) return true;
  return typeof item.archive_entry === 'string' && entryFolderOf(item.archive_entry) === subfolder;
}

export function subfolderLabel(subfolder: string | null): string {
  if (subfolder === null) return '全フォルダ';
  return subfolder === '/' ? '/(ルート)' : `${subfolder}/`;
}

export type ReadingHistoryMap = ReadonlyMap<string, ReadingHistory>;

export function readingHistoryMapOf(records: readonly ReadingHistory[]): Map<string, ReadingHistory> {
  return new Map(records.map((record) => [record.archive_path, record]));
}

/** The map without the archive's own key and its folders' keys; another archive's longer path stays. */
export function withoutArchiveKeys(map: ReadingHistoryMap, path: string): Map<string, ReadingHistory> {
  const prefix = `${path}|`;
  const next = new Map<string, ReadingHistory>();
  for (const [key, record] of map) if (key !== path && !key.startsWith(prefix)) next.set(key, record);
  return next;
}

/** The place of an archive in the bar: the folder holding it and its name. */
export function archivePlaceOf(path: string, name: string): string {
  const parts = path
    .replace(/\\/g, '/')
    .split('/')
    .filter((part) => part !== '');
  const folder = parts.length >= 2 ? parts[parts.length - 2] : 'フォルダ';
  return `${folder} / ${name}`;
}
