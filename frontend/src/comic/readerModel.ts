// The comic reader's rules without a view: how each caller builds the reader's session, the pages of the
// current folder, the start page after loading, the keys, the labels and the reading positions it saves.
import type { ReadingHistory, ReadingPosition } from '../media/archiveClient';
import { archiveSubfoldersOf, entryFolderOf } from '../media/subfolders';
import type { GalleryItem } from '../media/types';
import { countedPagesOf, isWidePage, type ComicSpread, type OuterCoverMode, type ViewMode } from './spreads';

export type ReadingDirection = 'right_to_left' | 'left_to_right';

export interface ComicSession {
  path: string;
  title: string;
  items: GalleryItem[];
  isArchive: boolean;
  initialSubfolder: string | null;
  initialPage?: number;
  initialReadingDirection: ReadingDirection;
  initialSpreadOffset: 0 | 1;
}

export const HISTORY_SAVE_DELAY_MS = 400;

export function directionBySort(sortBy: string): ReadingDirection {
  return sortBy === 'date_desc' ? 'left_to_right' : 'right_to_left';
}

export function isComicPage(item: Pick<GalleryItem, 'media_type'>): boolean {
  return item.media_type === 'image' || item.media_type === 'video';
}

function lastComponent(path: string): string {
  return (
    path
      .replace(/\\/g, '/')
      .split('/')
      .filter((part) => part !== '')
      .pop() ?? ''
  );
}

/** The pages of a folder ("/" the root, null all folders). */
export function pagesInFolder(pages: readonly GalleryItem[], subfolder: string | null): GalleryItem[] {
  if (subfolder === null) return [...pages];
  return pages.filter((item) => typeof item.archive_entry === 'string' && entryFolderOf(item.archive_entry) === subfolder);
}

function indexAmongPages(list: readonly GalleryItem[], subfolder: string | null, item: GalleryItem): number {
  const found = pagesInFolder(list.filter(isComicPage), subfolder).findIndex((page) => page.id === item.id);
  return found >= 0 ? found : 0;
}

// ---- Opening: one builder per caller

interface ArchiveView {
  path: string;
  name: string;
  /** The gallery's list of the session, after its local filter and sort. */
  list: GalleryItem[];
  subfolder: string | null;
  sortBy: string;
}

/** The archive bar's (or the sidebar's) "コミックモード" inside an archive session. */
export function sessionFromArchiveView(view: ArchiveView): ComicSession {
  return {
    path: view.path,
    title: view.name,
    items: view.list,
    isArchive: true,
    initialSubfolder: view.subfolder,
    initialReadingDirection: directionBySort(view.sortBy),
    initialSpreadOffset: 0,
  };
}

/** "コミックモードで開く" on a picture or video of an open archive session. */
export function sessionFromArchiveItem(view: ArchiveView, item: GalleryItem): ComicSession {
  return { ...sessionFromArchiveView(view), initialPage: indexAmongPages(view.list, view.subfolder, item) };
}

/** An archive opened straight in the reader. */
export function sessionFromArchive(request: {
  path: string;
  title: string;
  items: GalleryItem[];
  initialSubfolder: string | null;
}): ComicSession {
  return { ...request, isArchive: true, initialReadingDirection: 'right_to_left', initialSpreadOffset: 0 };
}

/** "コミックモードで開く" on a picture or video outside an archive. */
export function sessionFromItem(item: GalleryItem, list: GalleryItem[], sortBy: string): ComicSession {
  const path = item.history_key || item.directory || 'gallery';
  const found = list.filter(isComicPage).findIndex((page) => page.id === item.id);
  return {
    path,
    title: lastComponent(path) || 'コミック',
    items: list,
    isArchive: typeof item.archive_entry === 'string',
    initialSubfolder: null,
    initialPage: found >= 0 ? found : 0,
    initialReadingDirection: directionBySort(sortBy),
    initialSpreadOffset: 0,
  };
}

/** Which list an item's reader reads, by where it was opened. */
export function itemReaderList(source: {
  fromViewer: boolean;
  viewerList: GalleryItem[];
  galleryList: GalleryItem[];
  lastViewerList: GalleryItem[];
  allItems: GalleryItem[];
}): GalleryItem[] {
  if (source.fromViewer) return source.viewerList.length > 0 ? source.viewerList : source.allItems;
  if (source.galleryList.length > 0) return source.galleryList;
  return source.lastViewerList.length > 0 ? source.lastViewerList : source.allItems;
}

/** The sidebar's "コミックモード" outside an archive: the gallery from its top-left tile. */
export function sessionFromGallery(source: {
  selectedFolder: string | null;
  selectedTempFolder: string | null;
  firstFolder: string | null;
  galleryList: GalleryItem[];
  allItems: GalleryItem[];
  topLeftIndex: number;
  sortBy: string;
}): ComicSession {
  const path = source.selectedFolder || source.selectedTempFolder || source.firstFolder || 'all_gallery';
  const items = source.galleryList.length > 0 ? source.galleryList : source.allItems;
  let initialPage = 0;
  let count = 0;
  for (let i = 0; i < items.length; i += 1) {
    if (!isComicPage(items[i])) continue;
    if (i >= source.topLeftIndex) {
      initialPage = count;
      break;
    }
    count += 1;
  }
  return {
    path,
    title: lastComponent(path) || 'ギャラリー',
    items,
    isArchive: false,
    initialSubfolder: null,
    initialPage,
    initialReadingDirection: directionBySort(source.sortBy),
    initialSpreadOffset: 0,
  };
}

// ---- Folders of the reader

export interface ReaderFolders {
  folders: string[];
  hasRoot: boolean;
  /** The key cycle: all folders, the root when offered, the folders in order. */
  cycle: (string | null)[];
}

export function readerFoldersOf(session: Pick<ComicSession, 'isArchive'>, allPages: readonly GalleryItem[]): ReaderFolders {
  if (!session.isArchive) return { folders: [], hasRoot: false, cycle: [null] };
  const { folders, hasRoot } = archiveSubfoldersOf(allPages);
  return { folders, hasRoot, cycle: [null, ...(hasRoot ? ['/'] : []), ...folders] };
}

/** The folder one step back or forward, without wrapping; null answers "no change". */
export function stepFolder(cycle: readonly (string | null)[], current: string | null, step: -1 | 1): { folder: string | null } | null {
  if (cycle.length <= 1) return null;
  const at = Math.max(0, cycle.indexOf(current));
  const next = at + step;
  if (next < 0 || next >= cycle.length) return null;
  return { folder: cycle[next] };
}

/** Where a folder's reading starts: its stored page unless finished. */
export function startPageOf(record: ReadingHistory | null | undefined): number {
  return record && record.progress_percent < 100 ? record.last_page : 0;
}

/**
 * The current page once an archive's stored state has loaded, or null to keep it (the user has paged
 * meanwhile): the caller's start page on the first load, else the stored page of an unfinished book.
 */
export function pageAfterLoad(args: {
  record: ReadingHistory | null;
  initialPage: number | undefined;
  firstLoad: boolean;
  navigatedSinceStart: boolean;
}): number | null {
  if (args.navigatedSinceStart) return null;
  if (args.firstLoad && args.initialPage !== undefined) return args.initialPage;
  return startPageOf(args.record);
}

// ---- Keys

export type ReaderAction =
  | 'escape'
  | 'close'
  | 'toggle-help'
  | 'first'
  | 'last'
  | 'next'
  | 'prev'
  | 'toggle-blank'
  | 'toggle-direction'
  | 'mode-auto'
  | 'mode-single'
  | 'mode-double'
  | 'folder-prev'
  | 'folder-next'
  | 'toggle-fullscreen';

/** The action of a key; the view modes leave the key's default action to the page. */
export function readerKeyAction(key: string, shiftKey: boolean, rightToLeft: boolean): ReaderAction | null {
  const forward = rightToLeft ? 'next' : 'prev';
  const backward = rightToLeft ? 'prev' : 'next';
  switch (key) {
    case 'Escape':
      return 'escape';
    case 'q':
    case 'Q':
    case 'Backspace':
      return 'close';
    case '?':
    case 'h':
    case 'H':
      return 'toggle-help';
    case 'Home':
      return 'first';
    case 'End':
      return 'last';
    case 'ArrowLeft':
    case 'a':
    case 'A':
      return forward;
    case ' ':
      return shiftKey ? backward : forward;
    case 'ArrowRight':
    case 'd':
    case 'D':
      return backward;
    case 'o':
    case 'O':
      return 'toggle-blank';
    case 'r':
    case 'R':
      return 'toggle-direction';
    case '0':
      return 'mode-auto';
    case '1':
      return 'mode-single';
    case '2':
      return 'mode-double';
    case 'ArrowUp':
    case 'w':
    case 'W':
      return 'folder-prev';
    case 'ArrowDown':
    case 's':
    case 'S':
      return 'folder-next';
    case 'f':
    case 'F':
    case 'F11':
      return 'toggle-fullscreen';
    default:
      return null;
  }
}

export function keepsDefaultAction(action: ReaderAction): boolean {
  return action === 'mode-auto' || action === 'mode-single' || action === 'mode-double';
}

// ---- Labels

export function pageLabelOf(spread: ComicSpread | undefined, rightToLeft: boolean): string {
  if (!spread || spread.pages.length === 0) return 'P. 0';
  if (spread.outerCover) return '外表紙 P. 0';
  const numbers = spread.pages.map((page) => page.index + 1);
  if (numbers.length === 1) return `P. ${numbers[0]}`;
  const ordered = [...numbers].sort((a, b) => (rightToLeft ? b - a : a - b));
  return `P. ${ordered.join(' - ')}`;
}

/** The header's page field: the label, the page count and the percentage read. */
export function pageFieldOf(spreads: readonly ComicSpread[], current: number, pageCount: number, rightToLeft: boolean): string {
  const spread = spreads[current];
  const counted = spread ? countedPagesOf(spread, spreads) : [];
  const last = counted.reduce((max, page) => Math.max(max, page.index), -1);
  const percent = pageCount > 0 ? Math.min(100, Math.round(((last + 1) / pageCount) * 100)) : 0;
  return `${pageLabelOf(spread, rightToLeft)} / ${pageCount} (${percent}%)`;
}

/** The slider's end labels, left first. */
export function sliderEndLabels(spreads: readonly ComicSpread[], rightToLeft: boolean): [string, string] {
  const cover = spreads[0]?.outerCover === true;
  const low = cover ? 0 : 1;
  const high = cover ? spreads.length - 1 : spreads.length;
  return rightToLeft ? [String(high), String(low)] : [String(low), String(high)];
}

export function folderProgressMark(record: ReadingHistory | undefined, whole: boolean): string | null {
  if (!record) return null;
  if (record.progress_percent >= 99) return record.progress_percent > 0 ? '読了' : null;
  if (record.progress_percent <= 0) return null;
  const percent = `${Math.round(record.progress_percent)}%`;
  return whole ? percent : `P.${record.last_page + 1}/${record.total_pages} (${percent})`;
}

// ---- Offsets changed by the user

export function canToggleBlank(loaded: boolean, mode: ViewMode, spread: ComicSpread | undefined): boolean {
  if (!loaded || mode === 'single' || !spread || spread.outerCover || spread.pages.length === 0) return false;
  return mode === 'double' || !isWidePage(spread.pages[0].item);
}

export function nextCoverMode(mode: OuterCoverMode): OuterCoverMode {
  return mode === 'none' ? 'normal' : mode === 'normal' ? 'swapped' : 'none';
}

export function coverButtonText(mode: OuterCoverMode): string {
  return `外表紙 ${mode === 'none' ? 'なし' : mode === 'normal' ? '見開き' : '左右入替'}`;
}

/** The page shown after the cover mode changed. */
export function pageAfterCoverChange(current: number, next: OuterCoverMode, mode: ViewMode): number {
  if (next !== 'none' && mode !== 'single') return -1;
  if (current === -1 && next === 'none') return 0;
  return current;
}

// ---- Reading positions

function percentOf(lastIndex: number, count: number): number {
  return Math.round(Math.min(100, ((lastIndex + 1) / count) * 100) * 10) / 10;
}

/**
 * The positions saved for the current spread: the folder's own key when a folder is chosen, then always
 * the archive's key with the page's place among all pages. Nothing for the cover or no pages.
 */
export function readingPositionsOf(args: {
  path: string;
  subfolder: string | null;
  pages: readonly GalleryItem[];
  allPages: readonly GalleryItem[];
  spreads: readonly ComicSpread[];
  current: number;
  direction: ReadingDirection;
}): ReadingPosition[] {
  const spread = args.spreads[args.current];
  if (!spread || spread.outerCover || spread.pages.length === 0 || args.pages.length === 0) return [];
  const first = spread.pages[0];
  const counted = countedPagesOf(spread, args.spreads);
  const positions: ReadingPosition[] = [];
  if (args.subfolder !== null) {
    const last = counted.reduce((max, page) => Math.max(max, page.index), -1);
    positions.push({
      archive_path: `${args.path}|${args.subfolder}`,
      last_page: first.index,
      total_pages: args.pages.length,
      progress_percent: percentOf(last, args.pages.length),
      reading_direction: args.direction,
    });
  }
  const position = new Map(args.allPages.map((item, index) => [item.id, index]));
  const firstAt = position.get(first.item.id);
  const furthest = [first, ...counted].reduce((max, page) => Math.max(max, position.get(page.item.id) ?? -1), -1);
  positions.push({
    archive_path: args.path,
    last_page: firstAt ?? 0,
    total_pages: args.allPages.length,
    progress_percent: args.allPages.length > 0 ? percentOf(furthest, args.allPages.length) : 0,
    reading_direction: args.direction,
  });
  return positions;
}

/** Runs the latest scheduled save once no newer one came for the delay; cancel drops the pending one. */
export class DelayedSave {
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly delayMs = HISTORY_SAVE_DELAY_MS) {}

  schedule(save: () => void): void {
    this.cancel();
    this.timer = setTimeout(() => {
      this.timer = null;
      save();
    }, this.delayMs);
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
