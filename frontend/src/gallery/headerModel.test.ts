// The header's texts: the view's title, the count, the chips, the visible date range and the date labels.
import { describe, expect, it } from 'vitest';
import { emptyStateKind, type EmptyStateInputs } from './emptyState';
import { fallbackSettings, type PageSettings } from '../page/settings';
import {
  chipPatch,
  CLEARED_FILTERS,
  countText,
  dateButtonText,
  dateFilterLabel,
  filterChips,
  lowResLabel,
  sortOptionOf,
  viewTitle,
  visibleDateRange,
  type ChipKind,
  type ViewScope,
} from './headerModel';

const at = (y: number, m: number, d: number, h = 12) => new Date(y, m - 1, d, h).getTime() / 1000;

describe('viewTitle', () => {
  it.each<[string, ViewScope, string]>([
    ['an archive session before everything', { archiveSession: true, folderPath: '/a/b', onlyFavorites: true }, '📦 プレビュー'],
    ['a temporary folder by its name', { tempFolder: { name: 'ダウンロード', path: '/x/y' }, folderPath: '/a' }, '⚡ 一時: ダウンロード'],
    ['a temporary folder without a name by its last component', { tempFolder: { path: 'C:\\work\\shots\\' } }, '⚡ 一時: shots'],
    ['a media folder by its last component', { folderPath: '/media/pics/2024', onlyFavorites: true }, '2024'],
    ['a Windows folder', { folderPath: 'D:\\Photos' }, 'Photos'],
    ['a root keeps the whole path', { folderPath: '/' }, '/'],
    ['favourites', { onlyFavorites: true, mediaTypes: ['image'] }, 'お気に入り'],
    ['with metadata', { onlyWithMetadata: true }, 'AIメタデータあり'],
    ['without metadata', { onlyWithoutMetadata: true }, 'メタデータなし'],
    ['one media type', { mediaTypes: ['video'] }, '動画'],
    ['one unnamed media type', { mediaTypes: ['other'] }, 'メディア'],
    ['several media types', { mediaTypes: ['image', 'audio', 'text'] }, '複合メディア (3種)'],
    ['nothing chosen', {}, 'ギャラリー'],
  ])('%s', (_name, scope, title) => {
    expect(viewTitle(scope)).toBe(title);
  });
});

describe('countText', () => {
  it.each([
    [12_345, 2000, '12,345 件'],
    [1_234_567, 2000, '1,234,567 件'],
    [5, 5, '5 件'],
    [0, 7, '7 件'],
    [0, 0, '0 件'],
  ])('total %d, filtered %d gives %s', (total, filtered, text) => {
    expect(countText(total, filtered)).toBe(text);
  });
});

describe('choices', () => {
  it('shows the first sort for a key that is not offered', () => {
    expect(sortOptionOf('date_asc').label).toBe('古い順');
    expect(sortOptionOf('name_asc').label).toBe('名前順');
    expect(sortOptionOf('size_desc').label).toBe('新しい順');
    expect(sortOptionOf(undefined).label).toBe('新しい順');
  });

  it('labels the low-resolution values', () => {
    expect(lowResLabel(null)).toBe('無効');
    expect(lowResLabel(256)).toBe('256 × 256 以下');
  });
});

describe('filterChips', () => {
  it('lists every active filter in order', () => {
    const chips = filterChips({
      query: '  cat ',
      folderPath: '/media/pics',
      mediaTypes: ['image', 'video'],
      extensions: ['png'],
      onlyFavorites: true,
      onlyWithMetadata: true,
      onlyWithoutMetadata: true,
      maxDimension: 384,
    });
    expect(chips.map((c) => c.label)).toEqual([
      '"cat"',
      'pics',
      '画像',
      '動画',
      '.png',
      'お気に入り',
      'メタデータあり',
      'メタデータなし',
      '低解像度 ≤ 384px',
    ]);
    expect(chips[2].remove).toEqual({ kind: 'media-type', value: 'image' });
  });

  it('names a temporary folder, and leaves folders out in an archive session', () => {
    expect(filterChips({ tempFolder: { name: 'tmp', path: '/t' } }).map((c) => c.label)).toEqual(['一時: tmp']);
    expect(filterChips({ archiveSession: true, folderPath: '/a', tempFolder: { path: '/t' }, query: 'x' }).map((c) => c.label)).toEqual([
      '"x"',
    ]);
  });

  it('has no chip for white space or nothing', () => {
    expect(filterChips({ query: ' \u3000 ', maxDimension: null })).toEqual([]);
  });
});

describe('visibleDateRange', () => {
  const item = (created: number, modified = 0) => ({ created_at: created, modified_at: modified });
  it.each([
    ['one day', [item(at(2024, 3, 5, 9)), item(at(2024, 3, 5, 20))], '2024/3/5'],
    ['within a year', [item(at(2024, 11, 2)), item(at(2024, 3, 5))], '2024/3/5 - 11/2'],
    ['across years', [item(at(2023, 12, 31)), item(at(2024, 1, 1))], '2023/12/31 - 2024/1/1'],
    [
      'modified time when created is 0, milliseconds read as such',
      [item(0, at(2024, 1, 9)), item(at(2024, 1, 10) * 1000)],
      '2024/1/9 - 1/10',
    ],
    ['no dates', [item(0, 0)], null],
  ])('%s', (_name, items, text) => {
    expect(visibleDateRange(items)).toBe(text);
  });
});

describe('date labels', () => {
  it('writes a day with two-digit month and day, a month in words', () => {
    expect(dateFilterLabel({ year: 2024, month: 3, day: 5 })).toBe('2024/03/05');
    expect(dateFilterLabel({ year: 2024, month: 3 })).toBe('2024年3月');
  });

  it('shows the range, or the filter’s label without one, or no button', () => {
    expect(dateButtonText({ year: 2024, month: 3, day: 5 }, null)).toBe('2024/03/05');
    expect(dateButtonText({ year: 2024, month: 3, day: 5 }, '2024/3/5')).toBe('2024/3/5');
    expect(dateButtonText(null, '2024/3/5')).toBe('2024/3/5');
    expect(dateButtonText(null, null)).toBeNull();
  });
});

describe('emptyStateKind', () => {
  const base: EmptyStateInputs = {
    archiveOpening: false,
    bootPhase: 'ready',
    windowLoading: false,
    filtersActive: false,
    archiveSession: false,
    archiveEntriesListed: 0,
    mediaFolderCount: 0,
    filteredCount: 0,
  };
  it.each<[string, Partial<EmptyStateInputs>, ReturnType<typeof emptyStateKind>]>([
    ['items to show', { filteredCount: 3, mediaFolderCount: 1 }, null],
    ['an archive being opened, even with items', { archiveOpening: true, filteredCount: 3 }, 'archive-opening'],
    ['migrating', { bootPhase: 'migrating', filtersActive: true }, 'migrating'],
    ['a loading window', { windowLoading: true, filtersActive: true }, 'loading'],
    ['the boot still loading', { bootPhase: 'init' }, 'loading'],
    ['filters', { filtersActive: true, mediaFolderCount: 2 }, 'no-match'],
    ['an empty archive', { archiveSession: true, mediaFolderCount: 2 }, 'empty-archive'],
    ['an archive whose entries the grid has not taken yet', { archiveSession: true, archiveEntriesListed: 3 }, 'archive-opening'],
    [
      'filters inside an archive whose entries the grid has not taken yet',
      { archiveSession: true, archiveEntriesListed: 3, filtersActive: true },
      'archive-opening',
    ],
    ['empty folders', { mediaFolderCount: 2 }, 'empty-folders'],
    ['no folder at all', {}, 'welcome'],
  ])('%s', (_name, patch, kind) => {
    expect(emptyStateKind({ ...base, ...patch })).toBe(kind);
  });
});

describe('chipPatch', () => {
  const settings: PageSettings = {
    ...fallbackSettings(),
    selected_folder: '/m/a',
    selected_media_types: ['image', 'video'],
    selected_extensions: ['png'],
    only_favorites: true,
    only_with_metadata: true,
    only_without_metadata: true,
    max_dimension: 256,
  };
  it.each<[string, ChipKind, Partial<PageSettings> | null]>([
    ['the folder', { kind: 'folder' }, { selected_folder: undefined }],
    ['one of two media types keeps the other', { kind: 'media-type', value: 'video' }, { selected_media_types: ['image'] }],
    ['the last extension leaves no list', { kind: 'extension', value: 'png' }, { selected_extensions: undefined }],
    ['an extension not chosen keeps the list', { kind: 'extension', value: 'jpg' }, { selected_extensions: ['png'] }],
    ['favourites', { kind: 'favorites' }, { only_favorites: false }],
    ['with metadata', { kind: 'with-metadata' }, { only_with_metadata: false }],
    ['without metadata', { kind: 'without-metadata' }, { only_without_metadata: false }],
    ['the size limit', { kind: 'low-res' }, { max_dimension: undefined }],
    ['the search, which the settings do not hold', { kind: 'query' }, null],
    ['the preview, which the settings do not hold', { kind: 'temp-folder' }, null],
  ])('removing %s', (_name, remove, patch) => {
    expect(chipPatch({ label: 'x', remove }, settings)).toEqual(patch);
  });

  it('clears every filter the chips show, and keeps the view settings', () => {
    const cleared: PageSettings = { ...settings, ...CLEARED_FILTERS };
    const chips = filterChips({
      folderPath: cleared.selected_folder,
      mediaTypes: cleared.selected_media_types,
      extensions: cleared.selected_extensions,
      onlyFavorites: cleared.only_favorites,
      onlyWithMetadata: cleared.only_with_metadata,
      onlyWithoutMetadata: cleared.only_without_metadata,
      maxDimension: cleared.max_dimension ?? null,
    });
    expect(chips).toEqual([]);
    expect(cleared).toMatchObject({ layout_mode: 'Tile', grid_size: 'medium', sort_by: 'date_desc' });
  });
});
