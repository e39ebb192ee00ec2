// The reader screen's rules: edges that bring the bars back, the pointer's slack, the click halves for
// each reading direction, wheel notches and their gap, the blank and direction toggles, the status line.
import { describe, expect, it } from 'vitest';
import type { ReadingHistory } from '../media/archiveClient';
import {
  clickStep,
  offsetStatusText,
  otherDirection,
  pointerReturns,
  revealsBars,
  storedOffsetsOf,
  toggledBlankKeys,
  wheelCounts,
  wheelStep,
  type Step,
} from './screenModel';
import { defaultSpreadOffset, type ComicSpreadOffset } from './spreads';

describe('the bars and the pointer', () => {
  it.each<[number, boolean]>([
    [0, true],
    [75, true],
    [76, false],
    [500, false],
    [914, false],
    [915, true],
    [1000, true],
  ])('a pointer at y %d of 1000 shows the bars: %s', (y, shown) => {
    expect(revealsBars(y, 1000)).toBe(shown);
  });

  it.each<[number, number, boolean]>([
    [100, 100, false],
    [107, 100, false],
    [105, 106, false],
    [108, 100, true],
    [100, 92, true],
    [106, 106, true],
  ])('a hidden pointer moved to (%d, %d) from (100, 100) comes back: %s', (x, y, back) => {
    expect(pointerReturns({ x: 100, y: 100 }, x, y)).toBe(back);
  });
});

describe('turning by click and wheel', () => {
  const box = { left: 100, width: 800 };
  it.each<[number, boolean, Step]>([
    [150, true, 'next'],
    [499, true, 'next'],
    [500, true, 'prev'],
    [850, true, 'prev'],
    [150, false, 'prev'],
    [850, false, 'next'],
  ])('a click at x %d, right to left %s, turns %s', (x, rightToLeft, step) => {
    expect(clickStep(x, box, rightToLeft)).toBe(step);
  });

  it.each<[number, Step | null]>([
    [120, 'next'],
    [-3, 'prev'],
    [0, null],
  ])('a notch of deltaY %d turns %s', (deltaY, step) => {
    expect(wheelStep(deltaY)).toBe(step);
  });

  it.each<[number, number, boolean]>([
    [1000, -Infinity, true],
    [1159, 1000, false],
    [1160, 1000, true],
  ])('a notch at %d after one counted at %d counts: %s', (now, last, counts) => {
    expect(wheelCounts(now, last)).toBe(counts);
  });
});

describe('the footer buttons', () => {
  it.each<[string[], string, string[]]>([
    [[], 'p3', ['p3']],
    [['p1'], 'p3', ['p1', 'p3']],
    [['p1', 'p3', 'p5'], 'p3', ['p1', 'p5']],
  ])('blank keys %j pressed at %s become %j', (keys, key, next) => {
    expect(toggledBlankKeys(keys, key)).toEqual(next);
  });

  it('swaps the reading direction both ways', () => {
    expect(otherDirection('right_to_left')).toBe('left_to_right');
    expect(otherDirection('left_to_right')).toBe('right_to_left');
  });

  const stored: ComicSpreadOffset = { version: 1, blank_before: ['p2'], blank_before_first: true, outer_cover: true };
  const history = (spread_offset: ComicSpreadOffset | null | undefined): ReadingHistory => ({
    archive_path: '/a.zip',
    last_page: 0,
    total_pages: 4,
    progress_percent: 0,
    reading_direction: 'right_to_left',
    spread_offset,
  });
  it.each<[string, ReadingHistory | undefined, ComicSpreadOffset]>([
    ['no record', undefined, defaultSpreadOffset()],
    ['a record without offsets', history(null), defaultSpreadOffset()],
    ['offsets of a version the reader knows', history(stored), stored],
    ['offsets of another version', history({ ...stored, version: 2 }), defaultSpreadOffset()],
  ])('a folder with %s opens with its offsets', (_name, record, offsets) => {
    expect(storedOffsetsOf(record)).toEqual(offsets);
  });

  it.each<[boolean, boolean, string | null]>([
    [false, false, null],
    [true, false, '見開き設定を読み込めませんでした'],
    [false, true, '見開き設定を保存できませんでした'],
    [true, true, '見開き設定を読み込めませんでした'],
  ])('load failed %s, save failed %s: %s', (load, save, text) => {
    expect(offsetStatusText(load, save)).toBe(text);
  });
});
