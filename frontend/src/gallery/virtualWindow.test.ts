// The visible slice, the window-shift decisions, jumps and the scroll speed.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CELL_RANGES, computeLayout, type GridLayout } from './layout';
import { ScrollSpeed } from './scrollSpeed';
import { fullItem } from './testing';
import { FAST_MARGIN, jumpScrollTop, MARGIN, mountNow, shiftDirection, ShiftTrigger, visibleSlice } from './virtualWindow';

const squares = (n: number) => Array.from({ length: n }, (_, i) => fullItem(`i${i}`, { width: 100, height: 100 }));
const tile = (n: number, width = 1000) => computeLayout(squares(n), 'Tile', CELL_RANGES.medium, width);

/** The rectangles the band keeps, by their definition. */
function inBand(layout: GridLayout, scrollTop: number, height: number, margin: number): number[] {
  return layout.rects.flatMap((r, i) => (r.y + r.height >= scrollTop - margin && r.y <= scrollTop + height + margin ? [i] : []));
}

describe('mountNow', () => {
  // 3 columns of 320 px, rows 330 px apart from y = 10: a viewport of 700 px at 3300 shows rows 10 to 12,
  // with the fast margin rows 9 to 12; its slice holds rows 7 to 14 (positions 21 to 44).
  const layout = tile(300);
  const viewport = { scrollTop: 3300, height: 700 };
  const slice = visibleSlice(layout, viewport, MARGIN).indices;
  const near = [27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38];
  it.each([
    ['nothing mounted yet: only the tiles within the fast margin', [], near],
    ['the slice mounted already: all of it', slice, slice],
    ['tiles of an earlier place: those still in the slice stay, the others go', [3, 4, 5, 20, 21, 22, 36, 37, 38], [21, 22, ...near]],
  ])('%s', (_case, mounted, expected) => {
    expect(mountNow(slice, layout.rects, viewport, mounted)).toEqual(expected);
  });
});

describe('visibleSlice', () => {
  it.each([
    ['the top of a small grid', 150, 0, MARGIN],
    ['the middle of a 3,000-item grid, by binary search', 3000, 150_000, MARGIN],
    ['the same while scrolling fast', 3000, 150_000, FAST_MARGIN],
    ['past the end', 3000, 400_000, MARGIN],
  ])('keeps the rectangles within the margin at %s', (_case, count, scrollTop, margin) => {
    const layout = tile(count);
    const slice = visibleSlice(layout, { scrollTop, height: 700 }, margin);
    expect(slice.indices).toEqual(inBand(layout, scrollTop, 700, margin));
  });

  it('mounts far fewer tiles while scrolling fast', () => {
    const layout = tile(3000);
    const calm = visibleSlice(layout, { scrollTop: 150_000, height: 700 }, MARGIN).indices.length;
    const fast = visibleSlice(layout, { scrollTop: 150_000, height: 700 }, FAST_MARGIN).indices.length;
    expect([calm, fast]).toEqual([24, 12]);
  });

  it('finds Masonry rectangles whose tops are out of order', () => {
    const aspects = Array.from({ length: 600 }, (_, i) => (i % 7 === 0 ? 0.4 : i % 3 === 0 ? 2.5 : 1));
    const layout = computeLayout(
      aspects.map((a, i) => fullItem(`m${i}`, { width: a * 1000, height: 1000 })),
      'Masonry',
      CELL_RANGES.medium,
      1000,
    );
    const slice = visibleSlice(layout, { scrollTop: 30_000, height: 700 }, MARGIN);
    expect(slice.indices).toEqual(inBand(layout, 30_000, 700, MARGIN));
  });

  it('names the first rectangle that overlaps the viewport itself', () => {
    const layout = tile(300);
    expect(visibleSlice(layout, { scrollTop: 0, height: 700 }, MARGIN).firstVisible).toBe(0);
    // Row 10 spans 3310 … 3630: at 3630 it has left the view, row 11 is first.
    expect(visibleSlice(layout, { scrollTop: 3630, height: 700 }, MARGIN).firstVisible).toBe(33);
    expect(visibleSlice(layout, { scrollTop: 3629, height: 700 }, MARGIN).firstVisible).toBe(30);
    expect(visibleSlice(computeLayout([], 'Tile', CELL_RANGES.medium, 1000), { scrollTop: 0, height: 700 }, MARGIN).firstVisible).toBe(-1);
  });
});

describe('window shifts', () => {
  it.each([
    [399, 2000, 100, 10_000, 'prev'],
    [400, 2000, 100, 10_000, null],
    [399, 2000, 0, 10_000, null],
    [1601, 2000, 0, 10_000, 'next'],
    [1600, 2000, 0, 10_000, null],
    [1601, 2000, 8000, 10_000, null],
  ])('position %i of %i at offset %i of %i: %s', (position, count, offset, total, direction) => {
    expect(shiftDirection(position, count, offset, total)).toBe(direction);
  });

  it('scrolling into the last fifth shifts once per window offset, and again after coming back', () => {
    const trigger = new ShiftTrigger();
    const walk = (positions: number[], offset: number) => positions.map((p) => trigger.decide(p, 2000, offset, 10_000));
    expect(walk([1000, 1500, 1601, 1700, 1999], 0)).toEqual([null, null, 'next', null, null]);
    expect(walk([1000, 1700], 0)).toEqual([null, 'next']);
    // The new window around the anchor: its own offset asks again.
    expect(walk([1700, 300], 1000)).toEqual(['next', 'prev']);
  });
});

describe('jumpScrollTop', () => {
  const layout = tile(300);
  const ids = squares(300).map((i) => i.id);

  it.each([
    ['an id in the window, centred', { index: 0, id: 'i30', timestamp: 1 }, 3310 - (700 - 320) / 2],
    ['an anchor, at its place on screen', { index: 0, id: 'i30', viewportY: -20, timestamp: 1 }, 3330],
    ['a missing id falls back to the index', { index: 60, id: 'gone', viewportY: 0, timestamp: 1 }, 6610],
    ['an index beyond the list takes the last item, clamped to the end', { index: 9999, timestamp: 1 }, layout.totalHeight - 700],
    ['the top with the gap above it clamps at 0', { index: 0, viewportY: 50, timestamp: 1 }, 0],
  ])('%s', (_case, jump, top) => {
    expect(jumpScrollTop(layout, ids, jump, 700)).toBe(top);
  });

  it('waits for a layout', () => {
    expect(jumpScrollTop({ rects: [], totalHeight: 0 }, [], { index: 0, timestamp: 1 }, 700)).toBeNull();
  });
});

describe('ScrollSpeed', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('is fast above 150 px per 100 ms and calm 80 ms after the last fast event', () => {
    const speed = new ScrollSpeed();
    const changes = vi.fn();
    speed.subscribe(changes);
    speed.scroll(0, 1000);
    speed.scroll(150, 1100);
    expect(speed.isFast()).toBe(false);
    speed.scroll(310, 1200);
    expect(speed.isFast()).toBe(true);
    vi.advanceTimersByTime(79);
    speed.scroll(2000, 1279);
    vi.advanceTimersByTime(79);
    expect(speed.isFast()).toBe(true);
    vi.advanceTimersByTime(1);
    expect(speed.isFast()).toBe(false);
    expect(changes).toHaveBeenCalledTimes(2);
  });

  it('never counts scrolling by the wheel as fast', () => {
    const speed = new ScrollSpeed();
    speed.scroll(0, 1000);
    speed.wheel(1000);
    speed.scroll(5000, 1010);
    speed.scroll(10_000, 1149);
    expect(speed.isFast()).toBe(false);
    speed.scroll(15_000, 1150);
    expect(speed.isFast()).toBe(true);
  });
});
