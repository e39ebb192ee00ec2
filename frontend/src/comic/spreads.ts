// The comic reader's logic without a view: page and history keys, the stored spread offsets, spreads for
// each view mode, pages and spreads mapped to each other, and the pages that count for progress.
import type { ComicSpreadOffset } from '../media/archiveClient';
import type { GalleryItem } from '../media/types';

export type { ComicSpreadOffset };

export type ViewMode = 'auto' | 'single' | 'double';
export type OuterCoverMode = 'none' | 'normal' | 'swapped';

export type ComicPageItem = Pick<
  GalleryItem,
  'id' | 'media_type' | 'modified_at' | 'archive_id' | 'archive_entry' | 'directory' | 'file_name' | 'width' | 'height'
>;

export interface ComicPage {
  index: number;
  item: ComicPageItem;
}

export interface ComicSpread {
  pages: ComicPage[];
  isDouble: boolean;
  outerCover: boolean;
  outerCoverSwapped: boolean;
  blankBefore: boolean;
}

export const UNSUPPORTED_OFFSET = 'Unsupported comic spread offset data';

export function defaultSpreadOffset(): ComicSpreadOffset {
  return { version: 1, blank_before: [], blank_before_first: false };
}

/** The name of a page in `blank_before`: archive entries by entry name, other files by folder and name. */
export function pageKeyOf(item: Pick<ComicPageItem, 'archive_entry' | 'directory' | 'file_name'>): string {
  if (typeof item.archive_entry === 'string') return `zip:${item.archive_entry.replace(/\\/g, '/')}`;
  return JSON.stringify([item.directory.replace(/\\/g, '/'), item.file_name]);
}

export function historyKeyOf(path: string, subfolder?: string | null): string {
  return subfolder ? `${path}|${subfolder}` : path;
}

/** A square page counts as wide; a page of unknown size is wide exactly when it is a video. */
export function isWidePage(item: Pick<ComicPageItem, 'width' | 'height' | 'media_type'>): boolean {
  const { width, height } = item;
  if (typeof width === 'number' && typeof height === 'number' && height > 0) return width / height >= 1;
  return item.media_type === 'video';
}

export function outerCoverModeOf(offsets: Pick<ComicSpreadOffset, 'outer_cover' | 'outer_cover_swapped'>): OuterCoverMode {
  if (offsets.outer_cover !== true) return 'none';
  return offsets.outer_cover_swapped === true ? 'swapped' : 'normal';
}

function optionalBoolean(value: unknown): boolean {
  return value === undefined || typeof value === 'boolean';
}

/** The page keys that get a blank page before them; throws UNSUPPORTED_OFFSET for a record it cannot read. */
export function blankPageKeys(offsets: unknown, pages: readonly ComicPageItem[]): string[] {
  const record = offsets as Partial<Record<keyof ComicSpreadOffset, unknown>> | null;
  if (
    record === null ||
    typeof record !== 'object' ||
    record.version !== 1 ||
    !Array.isArray(record.blank_before) ||
    !record.blank_before.every((key) => typeof key === 'string') ||
    !optionalBoolean(record.outer_cover) ||
    !optionalBoolean(record.outer_cover_swapped)
  ) {
    throw new Error(UNSUPPORTED_OFFSET);
  }
  const keys = [...new Set(record.blank_before as string[])];
  // The legacy flag puts the blank before whatever page is first in the list shown now.
  if (record.blank_before_first === true && pages.length > 0) {
    const first = pageKeyOf(pages[0]);
    if (!keys.includes(first)) keys.push(first);
  }
  return keys;
}

function spreadOf(pages: ComicPage[], isDouble: boolean, flags: Partial<ComicSpread> = {}): ComicSpread {
  return { pages, isDouble, outerCover: false, outerCoverSwapped: false, blankBefore: false, ...flags };
}

export function buildSpreads(
  items: readonly ComicPageItem[],
  mode: ViewMode,
  blankKeys: readonly string[],
  coverMode: OuterCoverMode,
): ComicSpread[] {
  const pages: ComicPage[] = items.map((item, index) => ({ index, item }));
  if (pages.length === 0) return [];
  if (mode === 'single') return pages.map((page) => spreadOf([page], false));

  const blanks = new Set(blankKeys);
  const keys = pages.map((page) => pageKeyOf(page.item));
  const wide = pages.map((page) => isWidePage(page.item));
  const spreads: ComicSpread[] = [];
  const coverActive = coverMode !== 'none' && pages.length >= 2;
  const end = coverActive ? pages.length - 1 : pages.length;
  let i = 0;
  if (coverActive) {
    spreads.push(spreadOf([pages[0], pages[pages.length - 1]], true, { outerCover: true, outerCoverSwapped: coverMode === 'swapped' }));
    i = 1;
  }
  while (i < end) {
    const page = pages[i];
    if (blanks.has(keys[i]) && (mode === 'double' || !wide[i])) {
      spreads.push(spreadOf([page], true, { blankBefore: true }));
      i += 1;
      continue;
    }
    const nextCanPair = i + 1 < end && !blanks.has(keys[i + 1]);
    if (mode === 'double') {
      if (nextCanPair) {
        spreads.push(spreadOf([page, pages[i + 1]], true));
        i += 2;
      } else {
        spreads.push(spreadOf([page], false));
        i += 1;
      }
    } else if (!wide[i] && nextCanPair && !wide[i + 1]) {
      spreads.push(spreadOf([page, pages[i + 1]], true));
      i += 2;
    } else {
      spreads.push(spreadOf([page], false));
      i += 1;
    }
  }
  return spreads;
}

function firstOrdinarySpread(spreads: readonly ComicSpread[]): number {
  const found = spreads.findIndex((spread) => !spread.outerCover);
  return found >= 0 ? found : 0;
}

/** The spread that shows a page; -1 names the outer cover. */
export function spreadIndexOfPage(spreads: readonly ComicSpread[], pageIndex: number): number {
  const found =
    pageIndex === -1
      ? spreads.findIndex((spread) => spread.outerCover)
      : spreads.findIndex((spread) => spread.pages.some((page) => page.index === pageIndex));
  return found >= 0 ? found : firstOrdinarySpread(spreads);
}

/** The pages read once this spread is shown: the cover's last page counts with the last spread. */
export function countedPagesOf(spread: ComicSpread, spreads: readonly ComicSpread[]): ComicPage[] {
  if (spread.outerCover) return [];
  const cover = spreads[0]?.outerCover ? spreads[0] : undefined;
  if (cover && spread === spreads[spreads.length - 1]) return [...spread.pages, cover.pages[cover.pages.length - 1]];
  return spread.pages;
}

// ---- Saves of one history key, one after the other

const pendingSaves = new Map<string, Promise<unknown>>();

/** Runs `operation` once the key's earlier operation has ended, however it ended. */
export function runAfterPendingSave<T>(key: string, operation: () => Promise<T>): Promise<T> {
  const previous = pendingSaves.get(key) ?? Promise.resolve();
  const result = previous.then(() => operation());
  const settled = result.then(
    () => undefined,
    () => undefined,
  );
  pendingSaves.set(key, settled);
  void settled.then(() => {
    if (pendingSaves.get(key) === settled) pendingSaves.delete(key);
  });
  return result;
}

export async function waitForPendingSave(key: string): Promise<void> {
  await pendingSaves.get(key);
}

export function hasPendingSave(key: string): boolean {
  return pendingSaves.has(key);
}
