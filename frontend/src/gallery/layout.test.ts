// The grid layouts: column choice, Tile cells, Masonry columns, River's row rule, item aspects.
import { describe, expect, it } from 'vitest';
import { CELL_RANGES, columnCount, computeLayout, itemAspect, riverTargetHeight, type LayoutMode } from './layout';
import { fullItem } from './testing';
import type { GalleryItem } from '../media/types';

const medium = CELL_RANGES.medium;

describe('columnCount', () => {
  // 325 n + 10 px leave cells of 315 px: within the range, and n - 1 columns would be wider than 320.
  it.each(Array.from({ length: 16 }, (_, i) => [325 * (i + 1) + 10, i + 1]))('%i px wide gives %i columns', (width, n) => {
    expect(columnCount(width, medium)).toBe(n);
  });

  it.each([
    ['3, 4 and 5 fit: the largest cell wins', 1000, medium, 3],
    ['nothing fits, the fewest columns under the maximum', 360, medium, 2],
    ['a view narrower than the smallest cell', 150, medium, 1],
    ['no column count fits beyond 16 columns', 10_000, medium, 1],
    ['small', 1000, CELL_RANGES.small, 4],
    ['large', 1000, CELL_RANGES.large, 3],
  ])('%s', (_case, width, range, n) => {
    expect(columnCount(width, range)).toBe(n);
  });
});

describe('itemAspect', () => {
  it.each<[string, Partial<GalleryItem>, number]>([
    ['a picture', { width: 1920, height: 1080 }, 1920 / 1080],
    ['audio whatever its size', { media_type: 'audio', width: 300, height: 100 }, 1],
    ['text', { media_type: 'text', width: null, height: null }, 1],
    ['an archive without size', { media_type: 'archive', width: null, height: null }, 1],
    ['a sized archive', { media_type: 'archive', width: 300, height: 200 }, 1.5],
    ['an unknown size, from the id abc', { id: 'abc', width: 0, height: 50 }, 0.65 + 0.354 * 1.15],
    ['an empty id', { id: '', width: null, height: null }, 0.65],
  ])('%s', (_case, extra, aspect) => {
    expect(itemAspect({ ...fullItem('x'), ...extra })).toBeCloseTo(aspect, 10);
  });
});

const items = (aspects: number[]) => aspects.map((a, i) => fullItem(`i${i}`, { width: Math.round(a * 1000), height: 1000 }));

describe('computeLayout', () => {
  it.each<[LayoutMode, number]>([
    ['Tile', 0],
    ['Masonry', 0],
    ['River', -5],
  ])('%s over no items or no width is empty', (mode, width) => {
    expect(computeLayout([], mode, medium, 1000)).toEqual({ rects: [], totalHeight: 0 });
    expect(computeLayout(items([1]), mode, medium, width)).toEqual({ rects: [], totalHeight: 0 });
  });

  it('Tile: square cells row by row', () => {
    const layout = computeLayout(items([1, 2, 0.5, 1, 1, 1, 1]), 'Tile', medium, 1000);
    expect(layout.rects[4]).toEqual({ x: 340, y: 340, width: 320, height: 320 });
    expect(layout.totalHeight).toBe(10 + 3 * 330);
  });

  it('Tile: a view too narrow for one cell gets one cell of the minimum, wider than the view', () => {
    expect(computeLayout(items([1]), 'Tile', medium, 150).rects[0]).toEqual({ x: 10, y: 10, width: 180, height: 180 });
  });

  it('Masonry: each item into the shortest column, a panorama treated as 2.5 and a tall strip as 0.4', () => {
    const layout = computeLayout(items([5, 1, 1, 0.1, 1]), 'Masonry', medium, 1000);
    expect(layout.rects.map((r) => [r.x, r.y, r.height])).toEqual([
      [10, 10, 128],
      [340, 10, 320],
      [670, 10, 320],
      [10, 148, 800],
      [340, 340, 320],
    ]);
    expect(layout.totalHeight).toBe(148 + 800 + 10 + 10);
  });

  describe('River', () => {
    it('aims at the target height between the cell sizes', () => {
      expect([riverTargetHeight(CELL_RANGES.small), riverTargetHeight(medium), riverTargetHeight(CELL_RANGES.large)]).toEqual([
        180, 250, 360,
      ]);
    });

    it('closes a row once its height is within 1.15 × the target', () => {
      const layout = computeLayout(items([1, 1, 1, 1, 1, 1, 1, 1]), 'River', medium, 1000);
      expect(layout.rects.slice(0, 5).map((r) => [r.x, r.y, r.width, r.height])).toEqual([
        [10, 10, 238, 237.5],
        [258, 10, 238, 237.5],
        [506, 10, 238, 237.5],
        [754, 10, 238, 237.5],
        [10, 257.5, 238, 237.5],
      ]);
      expect(layout.totalHeight).toBe(10 + 2 * 247.5);
    });

    it('never puts more than 8 items into a row', () => {
      const layout = computeLayout(items(Array(20).fill(0.1)), 'River', medium, 1000);
      const rows = new Map<number, number>();
      for (const r of layout.rects) rows.set(r.y, (rows.get(r.y) ?? 0) + 1);
      expect([...rows.values()]).toEqual([8, 8, 4]);
      // Eight narrow strips would make a row far taller than allowed: clamped to 1.5 × the maximum.
      expect(layout.rects[0].height).toBe(480);
    });

    it('a short last row keeps the target height instead of stretching', () => {
      const layout = computeLayout(items([1, 1, 1, 1, 1]), 'River', medium, 1000);
      expect(layout.rects[4]).toEqual({ x: 10, y: 257.5, width: 250, height: 250 });
    });

    it('a wide row that is not the last is clamped up to 0.6 × the minimum', () => {
      const layout = computeLayout(items([10, 1]), 'River', medium, 1000);
      expect(layout.rects[0]).toEqual({ x: 10, y: 10, width: 1080, height: 108 });
    });
  });
});
