import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ReadingHistory } from '../media/archiveClient';
import type { GalleryItem } from '../media/types';
import {
  DelayedSave,
  folderProgressMark,
  itemReaderList,
  pageAfterLoad,
  pageFieldOf,
  pageLabelOf,
  readerFoldersOf,
  readerKeyAction,
  readingPositionsOf,
  sessionFromArchive,
  sessionFromArchiveItem,
  sessionFromArchiveView,
  sessionFromGallery,
  sessionFromItem,
  sliderEndLabels,
  stepFolder,
  type ComicSession,
} from './readerModel';
import { buildSpreads } from './spreads';

function item(id: string, extra: Partial<GalleryItem> = {}): GalleryItem {
  return {
    id,
    file_name: `${id}.png`,
    directory: '/m/set',
    extension: 'png',
    media_type: 'image',
    file_size: 1,
    created_at: 0,
    modified_at: 0,
    has_metadata: 1,
    is_favorite: false,
    rating: 0,
    width: 800,
    height: 1200,
    ...extra,
  };
}
const entry = (name: string, extra: Partial<GalleryItem> = {}) => item(name, { archive_entry: name, archive_id: 'a1', ...extra });

describe('opening the reader', () => {
  const vol = [entry('v1/a.png'), entry('v1/notes.txt', { media_type: 'text' }), entry('v2/b.png'), entry('v2/c.png')];
  const view = { path: '/m/book.zip', name: 'book.zip', list: vol, subfolder: 'v2', sortBy: 'date_desc' };
  const pics = [item('t'), item('doc', { media_type: 'text' }), item('p1'), item('p2')];
  it.each<[string, ComicSession, Partial<ComicSession>]>([
    [
      'the archive bar',
      sessionFromArchiveView(view),
      {
        path: '/m/book.zip',
        title: 'book.zip',
        items: vol,
        isArchive: true,
        initialSubfolder: 'v2',
        initialPage: undefined,
        initialReadingDirection: 'left_to_right',
      },
    ],
    [
      'a picture of the archive session',
      sessionFromArchiveItem({ ...view, sortBy: 'name_asc' }, vol[3]),
      { isArchive: true, initialSubfolder: 'v2', initialPage: 1, initialReadingDirection: 'right_to_left' },
    ],
    [
      'an archive opened directly',
      sessionFromArchive({ path: '/m/book.zip', title: 'Book', items: vol, initialSubfolder: null }),
      { isArchive: true, initialSubfolder: null, initialPage: undefined, initialReadingDirection: 'right_to_left' },
    ],
    [
      'a picture outside an archive',
      sessionFromItem(pics[2], pics, 'date_desc'),
      { path: '/m/set', title: 'set', isArchive: false, initialPage: 1, initialReadingDirection: 'left_to_right' },
    ],
    [
      'the sidebar outside an archive, from the top-left tile',
      sessionFromGallery({
        selectedFolder: null,
        selectedTempFolder: null,
        firstFolder: null,
        galleryList: pics,
        allItems: [],
        topLeftIndex: 1,
        sortBy: 'name_asc',
      }),
      {
        path: 'all_gallery',
        title: 'all_gallery',
        items: pics,
        isArchive: false,
        initialPage: 1,
        initialReadingDirection: 'right_to_left',
      },
    ],
  ])('from %s', (_, session, expected) => {
    expect({ initialPage: undefined, ...session }).toMatchObject(expected);
    expect(session.initialSpreadOffset).toBe(0);
  });

  it('names a picture without folder "コミック" and a picture not in the list starts at 0', () => {
    const loose = item('x', { directory: '' });
    expect(sessionFromItem(loose, pics, 'date_asc')).toMatchObject({ path: 'gallery', title: 'gallery', initialPage: 0 });
    expect(sessionFromItem(item('y', { directory: '/' }), [], 'date_asc')).toMatchObject({ path: '/', title: 'コミック' });
  });

  it.each([
    ['the viewer with a list', { fromViewer: true, viewerList: ['v'], galleryList: ['g'], lastViewerList: [], allItems: ['all'] }, 'v'],
    ['the viewer without one', { fromViewer: true, viewerList: [], galleryList: ['g'], lastViewerList: [], allItems: ['all'] }, 'all'],
    ['the gallery', { fromViewer: false, viewerList: [], galleryList: ['g'], lastViewerList: ['last'], allItems: ['all'] }, 'g'],
    ['an empty gallery', { fromViewer: false, viewerList: [], galleryList: [], lastViewerList: ['last'], allItems: ['all'] }, 'last'],
  ])('an item opened from %s reads its list', (_, lists, expected) => {
    const asItems = Object.fromEntries(
      Object.entries(lists).map(([k, v]) => [k, Array.isArray(v) ? v.map((id) => item(id)) : v]),
    ) as Parameters<typeof itemReaderList>[0];
    expect(itemReaderList(asItems).map((i) => i.id)).toEqual([expected]);
  });
});

describe('the start page after loading', () => {
  const record = (last_page: number, progress_percent: number) => ({ last_page, progress_percent }) as ReadingHistory;
  it.each([
    ['a finished book starts over', record(29, 100), undefined, true, false, 0],
    ['a book at 42 % resumes', record(12, 42), undefined, true, false, 12],
    ['a start entry wins', record(12, 42), 3, true, false, 3],
    ['the start entry only on the first load', record(12, 42), 3, false, false, 12],
    ['no record', null, undefined, true, false, 0],
    ['paging meanwhile keeps the page', record(12, 42), 3, true, true, null],
  ])('%s', (_, rec, initialPage, firstLoad, navigated, expected) => {
    expect(pageAfterLoad({ record: rec, initialPage, firstLoad, navigatedSinceStart: navigated })).toBe(expected);
  });
});

describe('reader keys', () => {
  it.each([
    ['Escape', false, true, 'escape'],
    ['Backspace', false, true, 'close'],
    ['H', false, true, 'toggle-help'],
    ['ArrowLeft', false, true, 'next'],
    ['ArrowLeft', false, false, 'prev'],
    [' ', false, true, 'next'],
    [' ', true, true, 'prev'],
    [' ', false, false, 'prev'],
    [' ', true, false, 'next'],
    ['d', false, true, 'prev'],
    ['ArrowRight', false, false, 'next'],
    ['End', false, false, 'last'],
    ['O', false, true, 'toggle-blank'],
    ['r', false, true, 'toggle-direction'],
    ['2', false, true, 'mode-double'],
    ['W', false, true, 'folder-prev'],
    ['ArrowDown', false, true, 'folder-next'],
    ['F11', false, true, 'toggle-fullscreen'],
    ['x', false, true, null],
  ])('%j (shift %s, right-to-left %s) → %s', (key, shift, r2l, action) => {
    expect(readerKeyAction(key, shift, r2l)).toBe(action);
  });

  it('steps through the folders without wrapping', () => {
    const cycle = readerFoldersOf({ isArchive: true }, [entry('a.png'), entry('v1/b.png'), entry('v2/c.png')]).cycle;
    expect(cycle).toEqual([null, '/', 'v1', 'v2']);
    expect(stepFolder(cycle, null, -1)).toBeNull();
    expect(stepFolder(cycle, null, 1)).toEqual({ folder: '/' });
    expect(stepFolder(cycle, 'v2', 1)).toBeNull();
    expect(stepFolder([null], null, 1)).toBeNull();
  });
});

describe('labels', () => {
  const pages = [item('p1'), item('p2'), item('p3'), item('p4'), item('p5')];
  it('reads "P. 2 - 1" for the first pair right to left and "P. 1 - 2" left to right', () => {
    const spreads = buildSpreads(pages, 'auto', [], 'none');
    expect(pageLabelOf(spreads[0], true)).toBe('P. 2 - 1');
    expect(pageLabelOf(spreads[0], false)).toBe('P. 1 - 2');
    expect(pageFieldOf(spreads, 0, pages.length, true)).toBe('P. 2 - 1 / 5 (40%)');
    expect(sliderEndLabels(spreads, true)).toEqual(['3', '1']);
  });

  it('labels the outer cover "外表紙 P. 0" and counts the slider from 0', () => {
    const spreads = buildSpreads(pages, 'auto', [], 'normal');
    expect(pageFieldOf(spreads, 0, pages.length, true)).toBe('外表紙 P. 0 / 5 (0%)');
    expect(pageFieldOf(spreads, spreads.length - 1, pages.length, false)).toBe('P. 4 / 5 (100%)');
    expect(sliderEndLabels(spreads, false)).toEqual(['0', '2']);
    expect(pageFieldOf([], 0, 0, true)).toBe('P. 0 / 0 (0%)');
  });

  it.each([
    [{ progress_percent: 99.2, last_page: 28, total_pages: 30 }, false, '読了'],
    [{ progress_percent: 30, last_page: 5, total_pages: 20 }, false, 'P.6/20 (30%)'],
    [{ progress_percent: 41.6, last_page: 5, total_pages: 20 }, true, '42%'],
    [{ progress_percent: 0, last_page: 0, total_pages: 20 }, false, null],
  ])('folder mark of %j (whole archive %s)', (rec, whole, mark) => {
    expect(folderProgressMark(rec as ReadingHistory, whole)).toBe(mark);
  });
});

describe('reading positions', () => {
  const all = [entry('v1/a.png'), entry('v1/b.png'), entry('v2/a.png'), entry('v2/b.png'), entry('v2/c.png')];
  it('saves the folder key and then the archive key with the place among all pages', () => {
    const pages = all.slice(2);
    const spreads = buildSpreads(pages, 'single', [], 'none');
    expect(
      readingPositionsOf({ path: '/b.zip', subfolder: 'v2', pages, allPages: all, spreads, current: 1, direction: 'right_to_left' }),
    ).toEqual([
      { archive_path: '/b.zip|v2', last_page: 1, total_pages: 3, progress_percent: 66.7, reading_direction: 'right_to_left' },
      { archive_path: '/b.zip', last_page: 3, total_pages: 5, progress_percent: 80, reading_direction: 'right_to_left' },
    ]);
  });

  it("counts the cover's last page with the last spread, and saves nothing on the cover", () => {
    const spreads = buildSpreads(all, 'auto', [], 'normal');
    const base = { path: '/b.zip', subfolder: null, pages: all, allPages: all, spreads, direction: 'left_to_right' as const };
    expect(readingPositionsOf({ ...base, current: 0 })).toEqual([]);
    expect(readingPositionsOf({ ...base, current: spreads.length - 1 })).toEqual([
      { archive_path: '/b.zip', last_page: 3, total_pages: 5, progress_percent: 100, reading_direction: 'left_to_right' },
    ]);
  });
});

describe('DelayedSave', () => {
  afterEach(() => vi.useRealTimers());
  it('saves 400 ms after the last change; a newer change restarts the delay; cancel drops it', () => {
    vi.useFakeTimers();
    const saved: number[] = [];
    const delayed = new DelayedSave();
    delayed.schedule(() => saved.push(1));
    vi.advanceTimersByTime(300);
    delayed.schedule(() => saved.push(2));
    vi.advanceTimersByTime(399);
    expect(saved).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(saved).toEqual([2]);
    delayed.schedule(() => saved.push(3));
    delayed.cancel();
    vi.advanceTimersByTime(1000);
    expect(saved).toEqual([2]);
  });
});
