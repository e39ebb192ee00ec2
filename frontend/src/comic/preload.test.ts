import { describe, expect, it } from 'vitest';
import {
  choosePreloadUrls,
  estimatedPictureBytes,
  PRELOAD_BUDGET_BYTES,
  preloadSpreadOrder,
  SpreadPreloader,
  type PictureHolder,
} from './preload';
import { buildSpreads, type ComicPageItem } from './spreads';

function entry(name: string, width: number | null, height: number | null, media_type = 'image'): ComicPageItem {
  return { id: name, media_type, modified_at: 0, directory: '', file_name: name, width, height, archive_id: 'book', archive_entry: name };
}

describe('preload order and estimates', () => {
  it('visits the spreads nearest first, a later one first among equals', () => {
    expect(preloadSpreadOrder(20, 10, 3)).toEqual([10, 11, 9, 12, 8, 13]);
    expect(preloadSpreadOrder(3, 0, 3)).toEqual([0, 1, 2]);
    expect(preloadSpreadOrder(0, 0, 0)).toEqual([]);
  });

  it.each([
    { name: 'a 6000 × 4000 JPEG entry at its display copy', item: entry('a/b.JPG', 6000, 4000), bytes: 1920 * 1280 * 4 },
    { name: 'a JPEG entry smaller than the copy', item: entry('c.jpeg', 1000, 800), bytes: 1000 * 800 * 4 },
    { name: 'a PNG entry at full size', item: entry('d.png', 6000, 4000), bytes: 6000 * 4000 * 4 },
    { name: 'an unknown size', item: entry('e.png', null, null), bytes: 1920 * 1920 * 4 },
  ])('estimates $name', ({ item, bytes }) => {
    expect(estimatedPictureBytes(item)).toBe(bytes);
  });
});

describe('choosing within the budget', () => {
  it('passes over a picture that does not fit and takes a later smaller one', () => {
    // 6000 × 5000 PNGs take 120 MB each decoded: neither fits, the small one after them does.
    const items = [entry('big0.png', 6000, 5000), entry('big1.png', 6000, 5000), entry('small.png', 100, 100)];
    const spreads = buildSpreads(items, 'single', [], 'none');
    const urls = choosePreloadUrls(spreads, 0, 3);
    expect(urls).toHaveLength(1);
    expect(urls[0]).toContain('small.png');
    expect(6000 * 5000 * 4).toBeGreaterThan(PRELOAD_BUDGET_BYTES);
  });

  it('skips videos and holds at most 24 pictures', () => {
    const items = Array.from({ length: 60 }, (_, i) => entry(`p${i}.png`, 10, 10, i === 0 ? 'video' : 'image'));
    const spreads = buildSpreads(items, 'double', [], 'none');
    const urls = choosePreloadUrls(spreads, 10, 20);
    expect(urls).toHaveLength(24);
    expect(urls.some((u) => u.includes('entry=p0.png'))).toBe(false);
  });
});

describe('SpreadPreloader', () => {
  it('wants the pictures around the current spread, nearest first, and none for no spreads', () => {
    const items = Array.from({ length: 10 }, (_, i) => entry(`p${i}.png`, 10, 10));
    const spreads = buildSpreads(items, 'single', [], 'none');
    const wanted: string[][] = [];
    const holder: PictureHolder = {
      want: (urls) => void wanted.push(urls.map((url) => new URL(url).searchParams.get('entry')!)),
      hold: () => undefined,
      releaseAll: () => undefined,
      urls: () => [],
    };
    const preloader = new SpreadPreloader(holder);
    preloader.preloadAroundSpread(spreads, 0, 1);
    preloader.preloadAroundSpread(spreads, 3, 1);
    preloader.preloadAroundSpread([], 0, 0);
    expect(wanted).toEqual([['p0.png', 'p1.png'], ['p3.png', 'p4.png', 'p2.png', 'p1.png'], []]);
  });
});
