// The archive commands of the page, each with its behaviour on failure.
import { normalizeItems } from './backend';
import type { GalleryItem, InvokeFn } from './types';

/** A stored offset record, as the back end keeps it per history key. */
export interface ComicSpreadOffset {
  version: number;
  blank_before: string[];
  blank_before_first: boolean;
  outer_cover?: boolean;
  outer_cover_swapped?: boolean;
}

/** One stored row of the reading history, as the back end answers it. */
export interface ReadingHistory {
  archive_path: string;
  last_page: number;
  total_pages: number;
  progress_percent: number;
  reading_direction: string;
  spread_offset?: ComicSpreadOffset | null;
  last_read_at?: string | null;
  last_subfolder?: string | null;
  sort_by?: string | null;
  filter_extensions?: string[] | null;
  max_dimension?: number | null;
  has_ai_metadata?: boolean | null;
}

/** What the comic reader writes: the position only, so the stored view state and offsets stay. */
export interface ReadingPosition {
  archive_path: string;
  last_page: number;
  total_pages: number;
  progress_percent: number;
  reading_direction: string;
}

export interface OpenedArchive {
  path: string;
  items: GalleryItem[];
}

function isRecord(value: unknown): value is ReadingHistory {
  return typeof value === 'object' && value !== null && typeof (value as ReadingHistory).archive_path === 'string';
}

/**
 * Whether a failure of opening an archive says that it is gone: its file (the listing finds no file) or
 * its item (the catalog no longer knows the id). Other failures, such as a ZIP caught half written, may
 * pass once the file is whole again.
 */
export function isArchiveGone(reason: unknown): boolean {
  return reason === 'Archive file does not exist' || (typeof reason === 'string' && reason.startsWith('Item is no longer registered: '));
}

/** Opens the archive's entry list; every entry is tagged with the archive's id. Failures are raised. */
export async function openArchiveSession(invoke: InvokeFn, archiveId: string): Promise<OpenedArchive> {
  const answer = (await invoke('open_archive_by_id', { archiveId })) as { path?: unknown; items?: unknown } | null;
  if (typeof answer?.path !== 'string') throw new Error('open_archive_by_id answered no path');
  const items = normalizeItems(answer.items).map((item) => ({ ...item, archive_id: archiveId }));
  return { path: answer.path, items };
}

export async function closeArchiveSession(invoke: InvokeFn, archiveId: string | null): Promise<void> {
  try {
    await invoke('close_archive_by_id', { archiveId });
  } catch {
    // The worker keeps its target until the next archive replaces it.
  }
}

/** The key's record, or null; with `raise`, a failure is raised instead of answering null. */
export async function getReadingHistory(invoke: InvokeFn, archivePath: string, raise = false): Promise<ReadingHistory | null> {
  try {
    const answer = await invoke('get_reading_history', { archivePath });
    return isRecord(answer) ? answer : null;
  } catch (error) {
    if (raise) throw error;
    return null;
  }
}

export async function getAllReadingHistory(invoke: InvokeFn): Promise<ReadingHistory[]> {
  try {
    const answer = await invoke('get_all_reading_history');
    return Array.isArray(answer) ? answer.filter(isRecord) : [];
  } catch {
    return [];
  }
}

export async function saveReadingHistory(invoke: InvokeFn, history: ReadingPosition): Promise<void> {
  try {
    await invoke('save_reading_history', { history });
  } catch {
    // The next save carries the position again.
  }
}

export interface ArchiveViewState {
  archivePath: string;
  lastSubfolder: string | null;
  sortBy: string | null;
  filterExtensions: string[] | null;
  maxDimension: number | null;
}

export async function saveArchiveViewState(invoke: InvokeFn, view: ArchiveViewState): Promise<void> {
  try {
    await invoke('save_archive_view_state', { ...view });
  } catch {
    // The archive opens with its previous view next time.
  }
}

export async function saveComicPageOffsets(invoke: InvokeFn, historyKey: string, spreadOffset: ComicSpreadOffset): Promise<void> {
  await invoke('save_comic_page_offsets', { historyKey, spreadOffset });
}

export async function deleteReadingHistory(invoke: InvokeFn, archivePath: string): Promise<void> {
  await invoke('delete_reading_history', { archivePath });
}

export async function clearAllReadingHistory(invoke: InvokeFn): Promise<void> {
  await invoke('clear_all_reading_history');
}

/** Extracts several entries into a folder under free names; failures are raised. */
export async function extractArchiveEntriesToFolder(
  invoke: InvokeFn,
  archiveId: string,
  entryNames: string[],
  targetFolder: string,
): Promise<void> {
  await invoke('extract_archive_entries_by_id', { archiveId, entryNames, targetFolder });
}
