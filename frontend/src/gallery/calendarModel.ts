// The calendar behind the date button: per-day and per-month counts, the month it opens on, and its grid
// of days with their titles and whether they can be chosen.
import type { DateFilter } from '../media/catalogFilter';
import { groupDigits, itemDateMs } from './headerModel';
import type { CalendarDay, GalleryItem } from '../media/types';

export const WEEKDAYS = ['日', '月', '火', '水', '木', '金', '土'] as const;

export interface Month {
  year: number;
  /** 1 to 12. */
  month: number;
}

export interface CalendarCounts {
  days: Map<string, number>;
  months: Map<string, number>;
  /** The month the counts point at first: the last listed day's, or the first dated item's; null for none. */
  initial: Month | null;
}

const dayKey = (year: number, month: number, day: number) => `${year}-${month}-${day}`;
const monthKey = (year: number, month: number) => `${year}-${month}`;

function add(map: Map<string, number>, key: string, count: number) {
  map.set(key, (map.get(key) ?? 0) + count);
}

/** Counts from the catalog window's days, or (local mode, no days) from the items' local dates. */
export function calendarCounts(calendarDays: readonly CalendarDay[] | undefined, items: readonly GalleryItem[]): CalendarCounts {
  const days = new Map<string, number>();
  const months = new Map<string, number>();
  let initial: Month | null = null;
  if (calendarDays) {
    for (const d of calendarDays) {
      add(days, dayKey(d.year, d.month, d.day), d.count);
      add(months, monthKey(d.year, d.month), d.count);
    }
    const last = calendarDays[calendarDays.length - 1];
    if (last) initial = { year: last.year, month: last.month };
    return { days, months, initial };
  }
  for (const item of items) {
    const ms = itemDateMs(item);
    if (ms === null) continue;
    const date = new Date(ms);
    const year = date.getFullYear();
    const month = date.getMonth() + 1;
    add(days, dayKey(year, month, date.getDate()), 1);
    add(months, monthKey(year, month), 1);
    initial ??= { year, month };
  }
  return { days, months, initial };
}

/** The month shown first: the filter's, else the first visible tile's, else the counts', else this month. */
export function firstShownMonth(filter: DateFilter | null, firstVisibleMs: number | null, counts: CalendarCounts, now: Date): Month {
  if (filter) return { year: filter.year, month: filter.month };
  if (firstVisibleMs !== null) {
    const date = new Date(firstVisibleMs);
    return { year: date.getFullYear(), month: date.getMonth() + 1 };
  }
  return counts.initial ?? { year: now.getFullYear(), month: now.getMonth() + 1 };
}

export function shiftMonth({ year, month }: Month, by: number): Month {
  const index = year * 12 + (month - 1) + by;
  return { year: Math.floor(index / 12), month: (index % 12) + 1 };
}

export function monthHeading({ year, month }: Month): string {
  return `${year}年 ${month}月`;
}

export interface MonthRow {
  label: string;
  count: string;
}

export function monthRow(counts: CalendarCounts, shown: Month): MonthRow {
  const count = counts.months.get(monthKey(shown.year, shown.month)) ?? 0;
  return { label: `この月全体 (${shown.month}月) で絞り込む`, count: `${groupDigits(count)} 件` };
}

export interface DayCell {
  day: number;
  count: number;
  enabled: boolean;
  /** Only for days that can be chosen. */
  title?: string;
  selected: boolean;
}

/** Blank cells (null) up to the weekday of the 1st, then each day of the month. */
export function monthCells(counts: CalendarCounts, shown: Month, filter: DateFilter | null): (DayCell | null)[] {
  const lead = new Date(shown.year, shown.month - 1, 1).getDay();
  const length = new Date(shown.year, shown.month, 0).getDate();
  const cells: (DayCell | null)[] = Array.from({ length: lead }, () => null);
  for (let day = 1; day <= length; day++) {
    const count = counts.days.get(dayKey(shown.year, shown.month, day)) ?? 0;
    const selected = filter?.day === day && filter.year === shown.year && filter.month === shown.month;
    cells.push({
      day,
      count,
      enabled: count > 0,
      title: count > 0 ? `${day}日: ${groupDigits(count)}件` : undefined,
      selected,
    });
  }
  return cells;
}
