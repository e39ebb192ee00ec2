// The calendar's counts, the month it opens on and its days.
import { describe, expect, it } from 'vitest';
import { calendarCounts, firstShownMonth, monthCells, monthHeading, monthRow, shiftMonth } from './calendarModel';
import { hexId, placeholder } from './testing';

const sec = (y: number, m: number, d: number) => new Date(y, m - 1, d, 12).getTime() / 1000;
const days = [
  { year: 2024, month: 2, day: 29, count: 4 },
  { year: 2024, month: 3, day: 5, count: 1200 },
  { year: 2024, month: 3, day: 9, count: 34 },
];

describe('calendarCounts', () => {
  it('sums the window’s days per month and starts at the last day’s month', () => {
    const counts = calendarCounts(days, []);
    expect(counts.initial).toEqual({ year: 2024, month: 3 });
    expect(monthRow(counts, { year: 2024, month: 3 })).toEqual({ label: 'この月全体 (3月) で絞り込む', count: '1,234 件' });
    expect(monthRow(counts, { year: 2024, month: 2 }).count).toBe('4 件');
    expect(monthRow(counts, { year: 2023, month: 2 }).count).toBe('0 件');
  });

  it('counts the items’ local dates without days, starting at the first dated item’s month', () => {
    const items = [
      placeholder(hexId(1), { created_at: 0, modified_at: 0 }),
      placeholder(hexId(2), { created_at: sec(2023, 7, 1) }),
      placeholder(hexId(3), { created_at: sec(2023, 7, 1) }),
      placeholder(hexId(4), { created_at: 0, modified_at: sec(2024, 1, 2) * 1000 }),
    ];
    const counts = calendarCounts(undefined, items);
    expect(counts.initial).toEqual({ year: 2023, month: 7 });
    expect(monthCells(counts, { year: 2023, month: 7 }, null).find((c) => c?.day === 1)?.count).toBe(2);
    expect(monthRow(counts, { year: 2024, month: 1 }).count).toBe('1 件');
  });
});

describe('firstShownMonth', () => {
  const counts = calendarCounts(days, []);
  const now = new Date(2026, 11, 16);
  it.each([
    ['the filter’s', { year: 2022, month: 8, day: 3 }, sec(2021, 1, 1) * 1000, { year: 2022, month: 8 }],
    ['the first visible tile’s', null, sec(2021, 5, 1) * 1000, { year: 2021, month: 5 }],
    ['the counts’', null, null, { year: 2024, month: 3 }],
  ])('%s', (_name, filter, visible, month) => {
    expect(firstShownMonth(filter, visible, counts, now)).toEqual(month);
  });

  it('this month when there is nothing', () => {
    expect(firstShownMonth(null, null, calendarCounts(undefined, []), now)).toEqual({ year: 2026, month: 12 });
  });

  it('steps over year ends', () => {
    expect(shiftMonth({ year: 2024, month: 1 }, -1)).toEqual({ year: 2023, month: 12 });
    expect(shiftMonth({ year: 2024, month: 12 }, 1)).toEqual({ year: 2025, month: 1 });
    expect(monthHeading({ year: 2024, month: 3 })).toBe('2024年 3月');
  });
});

describe('monthCells', () => {
  it('leads with blanks to the 1st’s weekday; only days with items can be chosen', () => {
    const cells = monthCells(calendarCounts(days, []), { year: 2024, month: 3 }, { year: 2024, month: 3, day: 9 });
    // 1 March 2024 is a Friday.
    expect(cells.slice(0, 5)).toEqual([null, null, null, null, null]);
    const real = cells.filter((c) => c !== null);
    expect(real).toHaveLength(31);
    expect(real[4]).toEqual({ day: 5, count: 1200, enabled: true, title: '5日: 1,200件', selected: false });
    expect(real[5]).toEqual({ day: 6, count: 0, enabled: false, title: undefined, selected: false });
    expect(real[8]).toMatchObject({ day: 9, enabled: true, selected: true });
  });

  it('has 29 days in February of a leap year', () => {
    expect(monthCells(calendarCounts(days, []), { year: 2024, month: 2 }, null).filter((c) => c !== null)).toHaveLength(29);
  });
});
