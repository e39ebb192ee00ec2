// Media URLs under the shell's bases and the fallback form, with the time and retry keys.
import { afterEach, describe, expect, it } from 'vitest';
import { buildMediaUrl, buildMediaUrlWithRetry, FALLBACK_BASES, mediaBasesFor, setMediaBases } from './mediaUrls';
import type { GalleryItem } from './types';

afterEach(() => setMediaBases(FALLBACK_BASES));

const image = { id: 'ab12', media_type: 'image', modified_at: 1_700_000_000 } as GalleryItem;

describe('mediaBasesFor', () => {
  it.each([
    [
      'the window',
      { transport: 'scheme', assetBase: 'http://127.0.0.1:5000/tok' },
      'http://127.0.0.1:5000/tok/lor-asset/',
      'http://127.0.0.1:5000/tok/archive-asset/',
    ],
    ['serve', { transport: 'http', assetBase: '/' }, '/lor-asset/', '/archive-asset/'],
    [
      'a shell without asset server',
      { transport: 'scheme', assetBase: null },
      'http://lor-asset.localhost/',
      'http://archive-asset.localhost/',
    ],
    ['a plain browser', { transport: 'none', assetBase: '/x/' }, 'http://lor-asset.localhost/', 'http://archive-asset.localhost/'],
  ] as const)('in %s', (_case, info, lorAsset, archiveAsset) => {
    expect(mediaBasesFor(info)).toEqual({ lorAsset, archiveAsset });
  });
});

describe('buildMediaUrl', () => {
  it.each([
    ['an item, with its time', image, {}, 'http://lor-asset.localhost/?id=ab12&m=1700000000'],
    ['an item without time', { ...image, modified_at: 0 }, {}, 'http://lor-asset.localhost/?id=ab12'],
    ['an id that needs encoding', { ...image, id: 'a b&c', modified_at: 0 }, {}, 'http://lor-asset.localhost/?id=a%20b%26c'],
    [
      'an archive entry, full size',
      { ...image, archive_id: 'z1', archive_entry: 'p 1/ア.png' },
      { full: true },
      'http://archive-asset.localhost/?id=z1&entry=p+1%2F%E3%82%A2.png&full=1&m=1700000000',
    ],
    ['an archive cover', { ...image, media_type: 'archive', modified_at: 0 }, {}, 'http://archive-asset.localhost/?id=ab12&cover=1'],
    [
      'an archive’s third cover, full size',
      { ...image, media_type: 'archive' },
      { coverIndex: 2, full: true },
      'http://archive-asset.localhost/?id=ab12&cover=1&index=2&full=1&m=1700000000',
    ],
    ['an archive without id', { ...image, id: '', media_type: 'archive' }, {}, ''],
  ])('for %s', (_case, item, options, url) => {
    expect(buildMediaUrl(item as GalleryItem, options)).toBe(url);
  });

  it('uses the bases it was given', () => {
    setMediaBases({ lorAsset: '/tok/lor-asset', archiveAsset: '/tok/archive-asset/' });
    expect(buildMediaUrl(image)).toBe('/tok/lor-asset/?id=ab12&m=1700000000');
    expect(buildMediaUrl({ ...image, media_type: 'archive' })).toBe('/tok/archive-asset/?id=ab12&cover=1&m=1700000000');
  });
});

describe('buildMediaUrlWithRetry', () => {
  it.each([
    [0, 'http://lor-asset.localhost/?id=ab12&m=1700000000'],
    [1, 'http://lor-asset.localhost/?id=ab12&m=1700000000&retry=1'],
    [2, 'http://lor-asset.localhost/?id=ab12&m=1700000000&retry=2'],
  ])('attempt %i', (attempt, url) => {
    expect(buildMediaUrlWithRetry(image, attempt)).toBe(url);
  });

  it('puts the retry after the cover index', () => {
    expect(buildMediaUrlWithRetry({ ...image, media_type: 'archive', modified_at: 0 }, 1, 1)).toBe(
      'http://archive-asset.localhost/?id=ab12&cover=1&index=1&retry=1',
    );
  });
});
