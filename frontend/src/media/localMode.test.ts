// The page's own filter and sort, and the sorter that keeps its order while nothing it looks at changed.
import { describe, expect, it } from 'vitest';
import { buildCatalogFilter } from './catalogFilter';
import { fallbackSettings, type PageSettings } from '../page/settings';
import { localFilter, LocalSorter, localSort, PreviewList, settingsCriteria, type LocalCriteria } from './localMode';
import { fullItem } from '../gallery/testing';
import type { GalleryItem } from './types';
import { metadata } from '../viewer/metadata/testing';

describe('localFilter', () => {
  const item = (extra: Partial<GalleryItem>) => fullItem('x', extra);
  it.each<[string, LocalCriteria, Partial<GalleryItem>, boolean]>([
    ['the media folder, in another letter case', { folderPath: '/Media/Pics' }, { directory: '/media/pics/2024' }, true],
    ['outside the media folder', { folderPath: '/media/other' }, {}, false],
    ['an archive entry whatever the folder', { folderPath: '/media/other' }, { archive_id: 'z', archive_entry: 'a.png' }, true],
    ['the temporary folder before the media folder', { tempFolder: '/tmp/t', folderPath: '/media/pics' }, {}, false],
    ['a search text in the prompt', { query: ' CAT ' }, { metadata: metadata('a black cat') }, true],
    ['a search text in a tag', { query: 'sky' }, { metadata: { ...metadata('x'), tags: ['blue sky'] } }, true],
    ['a search text found nowhere', { query: 'dog' }, { metadata: metadata('a black cat') }, false],
    ['a media type not selected', { mediaTypes: ['video'] }, {}, false],
    ['an extension with dot and case', { extensions: ['.PNG'] }, {}, true],
    ['an empty extension selection', { extensions: [] }, {}, false],
    ['favourites only', { onlyFavorites: true }, {}, false],
    ['with metadata at level 2', { onlyWithMetadata: true }, { has_metadata: 2 }, false],
    ['without metadata at level 3', { onlyWithoutMetadata: true }, { has_metadata: 3 }, false],
    ['small on both sides', { maxDimension: 640 }, { width: 640, height: 480 }, false],
    ['one side above the limit', { maxDimension: 512 }, { width: 640, height: 480 }, true],
    ['an unknown size', { maxDimension: 512 }, { width: null, height: 100 }, true],
  ])('%s', (_case, criteria, extra, kept) => {
    expect(localFilter(criteria)(item(extra))).toBe(kept);
  });
});

describe('settingsCriteria', () => {
  const item = (extra: Partial<GalleryItem>) =>
    fullItem('x', { media_type: 'image', extension: 'png', width: 1024, height: 1024, ...extra });
  it.each<[string, Partial<PageSettings>, string, Partial<GalleryItem>, boolean]>([
    ['no filter keeps the item', {}, '', {}, true],
    ['the search text', {}, 'other', {}, false],
    ['the media types', { selected_media_types: ['video'] }, '', {}, false],
    ['the extensions', { selected_extensions: ['jpg'] }, '', {}, false],
    ['an empty extension choice', { selected_extensions: [] }, '', {}, false],
    ['favourites', { only_favorites: true }, '', { is_favorite: false }, false],
    ['with metadata', { only_with_metadata: true }, '', { has_metadata: 2 }, false],
    ['without metadata', { only_without_metadata: true }, '', { has_metadata: 3 }, false],
    ['the size limit', { max_dimension: 256 }, '', { width: 200, height: 100 }, false],
    ['not the folder, which each view scopes itself', { selected_folder: '/elsewhere' }, '', { directory: '/media/pics' }, true],
  ])('%s', (_case, patch, query, extra, kept) => {
    const settings: PageSettings = { ...fallbackSettings(), ...patch };
    expect(localFilter(settingsCriteria(settings, query))(item(extra))).toBe(kept);
  });
});

describe('localSort', () => {
  const a = fullItem('a', { file_name: 'img10.png', created_at: 200, file_size: 5 });
  const b = fullItem('b', { file_name: 'img9.png', created_at: 200, file_size: 9 });
  const c = fullItem('c', { file_name: 'IMG2.png', created_at: 300_000, file_size: 9 });
  const d = fullItem('d', { file_name: 'z.png', created_at: 0, modified_at: 250_000, file_size: 1 });
  // Milliseconds count as seconds once brought down.
  const e = fullItem('e', { file_name: 'y.png', created_at: 260_000_000_000, file_size: 1 });

  it.each([
    ['date_desc', ['e', 'c', 'd', 'a', 'b']],
    ['date_asc', ['b', 'a', 'd', 'c', 'e']],
    ['name_asc', ['c', 'b', 'a', 'e', 'd']],
    ['name_desc', ['d', 'e', 'a', 'b', 'c']],
    ['size_desc', ['c', 'b', 'a', 'e', 'd']],
    ['rating', ['a', 'b', 'c', 'd', 'e']],
  ])('%s', (sortBy, order) => {
    expect(localSort([a, b, c, d, e], sortBy).map((i) => i.id)).toEqual(order);
  });

  it('names archive entries by their entry name', () => {
    const entries = [
      fullItem('p', { file_name: 'b', archive_entry: 'a/2.png' }),
      fullItem('q', { file_name: 'a', archive_entry: 'a/10.png' }),
    ];
    expect(localSort(entries, 'name_asc').map((i) => i.id)).toEqual(['p', 'q']);
  });
});

describe('LocalSorter', () => {
  const items = [fullItem('a', { file_name: 'a', created_at: 1 }), fullItem('b', { file_name: 'b', created_at: 2 })];

  it('keeps the order while only other fields change, with the newest objects', () => {
    const sorter = new LocalSorter();
    expect(sorter.sort('/tmp/t#1', items, 'date_desc').map((i) => i.id)).toEqual(['b', 'a']);
    const favourite = { ...items[0], is_favorite: true };
    const again = sorter.sort('/tmp/t#1', [favourite, items[1]], 'date_desc');
    expect(again.map((i) => i.id)).toEqual(['b', 'a']);
    expect(again[1]).toBe(favourite);
  });

  it.each([
    ['the time', (list: GalleryItem[]) => [{ ...list[0], created_at: 9 }, list[1]], 'date_desc', ['a', 'b']],
    ['the size under size_desc', (list: GalleryItem[]) => [{ ...list[0], file_size: 99_999 }, list[1]], 'size_desc', ['a', 'b']],
  ])('sorts again when %s changes', (_case, change, sortBy, order) => {
    const sorter = new LocalSorter();
    sorter.sort('/tmp/t#1', items, sortBy);
    expect(sorter.sort('/tmp/t#1', change(items), sortBy).map((i) => i.id)).toEqual(order);
  });
});

describe('PreviewList', () => {
  const inPreview = (id: string, extra: Partial<GalleryItem> = {}) =>
    fullItem(id, { directory: '/tmp/t', file_name: `${id}.png`, ...extra });
  const filter = (settings: Record<string, unknown>, query = '') =>
    buildCatalogFilter({ settings: { sort_by: 'name_asc', ...settings }, query });

  it.each<[string, ReturnType<typeof filter>, string[]]>([
    ['in the chosen sort', filter({}), ['a2', 'a10', 'sub']],
    ['in another sort', filter({ sort_by: 'name_desc' }), ['sub', 'a10', 'a2']],
    ['through the search', filter({}, 'A1'), ['a10']],
    ['through the favourites filter', filter({ only_favorites: true }), ['sub']],
  ])('shows the folder’s items %s', (_case, f, order) => {
    const items = [
      inPreview('a10'),
      inPreview('sub', { directory: '/tmp/t/inner', is_favorite: true }),
      inPreview('a2'),
      fullItem('other', { directory: '/tmp/u' }),
    ];
    expect(new PreviewList().shown({ path: '/tmp/t', generation: 1 }, items, f).map((i) => i.id)).toEqual(order);
  });
});
