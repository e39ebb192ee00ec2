// The scroll rail's rules: where the view stands on it, the floating label's text, the year and month
// marks of a date sort and the initials index of a name sort.
import type { GalleryItem, TimelineMark } from '../media/types';

export const RAIL_PAD_PX = 14;
export const PENDING_NEAR = 0.05;
const YEAR_1980_MS = new Date(1980, 0, 1).getTime();

export const clamp01 = (value: number) => Math.min(1, Math.max(0, value));

export const isDateSort = (sortBy: string) => sortBy === 'date_desc' || sortBy === 'date_asc';
export const isNameSort = (sortBy: string) => sortBy === 'name_asc' || sortBy === 'name_desc';

/** Where the rail stands: the whole result when it is larger than the window, else the scroll range. */
export interface RailInputs {
  itemCount: number;
  totalCount: number;
  sampleCount: number;
  windowOffset: number;
  /** The first visible position in the window, as the grid reports it, or null when unknown. */
  visiblePosition: number | null;
  scrollTop: number;
  contentHeight: number;
  viewportHeight: number;
}

export interface RailPosition {
  /** The effective total: the catalog's count, else the items. */
  total: number;
  windowed: boolean;
  /** Scroll range in pixels (at least 1). */
  range: number;
  position: number;
}

export function railPosition(input: RailInputs): RailPosition {
  const total = input.totalCount > 0 ? input.totalCount : input.itemCount;
  const windowed = total > input.itemCount && input.sampleCount > 0;
  const range = Math.max(1, input.contentHeight - input.viewportHeight);
  const scrollRatio = clamp01(input.scrollTop / range);
  let position = scrollRatio;
  if (windowed) {
    const visible = input.visiblePosition ?? scrollRatio * (input.itemCount - 1);
    position = clamp01((input.windowOffset + visible) / Math.max(1, total - 1));
  }
  return { total, windowed, range, position };
}

/** The vertical position of ratio r on a rail of the given height. */
export function railY(ratio: number, railHeight: number): number {
  return RAIL_PAD_PX + ratio * (railHeight - 2 * RAIL_PAD_PX);
}

/** The ratio under a pointer at `offsetY` from the rail's top. */
export function railRatioAt(offsetY: number, railHeight: number): number {
  return clamp01((offsetY - RAIL_PAD_PX) / Math.max(1, railHeight - 2 * RAIL_PAD_PX));
}

/** An item's date in milliseconds for the rail: none at or below 0 and before 1980. */
export function railItemDate(item: Pick<GalleryItem, 'created_at' | 'modified_at'> & { date?: number }): number | null {
  const raw = typeof item.date === 'number' ? item.date : item.created_at > 0 ? item.created_at : item.modified_at;
  if (typeof raw !== 'number' || !(raw > 0)) return null;
  const ms = raw < 10_000_000_000 ? raw * 1000 : raw;
  return ms < YEAR_1980_MS ? null : ms;
}

export function formatRailDate(ms: number): string {
  const date = new Date(ms);
  return `${date.getFullYear()}年${date.getMonth() + 1}月${date.getDate()}日`;
}

function cutName(name: string): string {
  const chars = [...name];
  return chars.length > 24 ? `${chars.slice(0, 22).join('')}…` : name;
}

export interface LabelInputs {
  items: readonly (GalleryItem & { name_prefix?: string })[];
  sortBy: string;
  rail: RailPosition;
  samples: readonly number[];
}

/** The sample time at r, linear between neighbouring samples (seconds in, milliseconds out). */
function sampleAt(samples: readonly number[], r: number): number {
  const n = samples.length;
  const o = Math.min(n - 1, Math.max(0, r * (n - 1)));
  const low = Math.floor(o);
  const high = Math.ceil(o);
  const t = samples[low] + (samples[high] - samples[low]) * (o - low);
  return t < 10_000_000_000 ? t * 1000 : t;
}

/** The label at ratio r; `indexRatio` is the ratio that picks the item (the thumb's label picks by position). */
export function railLabel({ items, sortBy, rail, samples }: LabelInputs, r: number, indexRatio = r): string {
  if (rail.windowed && !isDateSort(sortBy)) return `${Math.round(r * (rail.total - 1)) + 1} / ${rail.total}`;
  if (rail.windowed) return formatRailDate(sampleAt(samples, r));
  if (items.length === 0) return '';
  const item = items[Math.floor(clamp01(indexRatio) * (items.length - 1))];
  if (isNameSort(sortBy)) return cutName(item.name_prefix || item.file_name);
  const date = railItemDate(item);
  return date === null ? '' : formatRailDate(date);
}

export interface YearMark {
  year: number;
  ratio: number;
}

export interface MonthMark {
  year: number;
  month: number;
  ratio: number;
}

export interface DateMarks {
  years: YearMark[];
  months: MonthMark[];
}

/**
 * Marks from the catalog window's timeline marks: a year is labelled at the end of its run (so the last
 * year has none), and every month but a year's first gets a tick.
 */
export function catalogDateMarks(marks: readonly TimelineMark[], total: number): DateMarks {
  const years: YearMark[] = [];
  const months: MonthMark[] = [];
  const span = Math.max(1, total - 1);
  let previousYear: number | null = null;
  let yearStart = 0;
  for (const mark of marks) {
    const date = new Date(mark.timestamp * 1000);
    const year = date.getFullYear();
    if (year !== previousYear) {
      if (previousYear !== null) years.push({ year: previousYear, ratio: Math.max(yearStart, mark.index - 1) / span });
      previousYear = year;
      yearStart = mark.index;
    } else {
      months.push({ year, month: date.getMonth() + 1, ratio: mark.index / span });
    }
  }
  return { years, months };
}

/** Marks from the items' own dates, when the window brings no timeline marks. */
export function localDateMarks(items: readonly GalleryItem[]): DateMarks {
  const dates: Date[] = [];
  for (const item of items) {
    const ms = railItemDate(item);
    if (ms !== null) dates.push(new Date(ms));
  }
  const years: YearMark[] = [];
  const months: MonthMark[] = [];
  const n = dates.length;
  if (n < 2) return { years, months };
  const span = Math.max(1, n - 1);
  const descending = dates[0].getTime() >= dates[n - 1].getTime();
  for (let i = 0; i + 1 < n; i++) {
    const a = dates[i];
    const b = dates[i + 1];
    const yearChanges = a.getFullYear() !== b.getFullYear();
    if (!yearChanges && a.getMonth() === b.getMonth()) continue;
    if (descending) {
      if (yearChanges && a.getMonth() === 0) years.push({ year: a.getFullYear(), ratio: i / span });
      else months.push({ year: a.getFullYear(), month: a.getMonth() + 1, ratio: i / span });
    } else if (yearChanges && b.getMonth() === 0) {
      years.push({ year: a.getFullYear(), ratio: i / span });
    } else {
      months.push({ year: b.getFullYear(), month: b.getMonth() + 1, ratio: (i + 1) / span });
    }
  }
  const kept = months.filter((mark) => (descending ? mark.ratio <= 0.985 : mark.ratio >= 0.015));
  const byRatio = <T extends { ratio: number }>(list: T[]) => list.sort((x, y) => x.ratio - y.ratio);
  return { years: byRatio(years), months: byRatio(kept) };
}

export interface NameClass {
  group: string;
  key: string;
  /** The key's label (a minor mark's title). */
  label: string;
}

const KANA_ROWS: [number, string][] = [
  [0x304a, 'あ'],
  [0x3054, 'か'],
  [0x305e, 'さ'],
  [0x3069, 'た'],
  [0x306e, 'な'],
  [0x307d, 'は'],
  [0x3082, 'ま'],
  [0x3088, 'や'],
  [0x308d, 'ら'],
  [0x3093, 'わ'],
];

function kanaRow(code: number): string | null {
  const hira = code >= 0x30a1 && code <= 0x30f6 ? code - 0x60 : code;
  if (hira < 0x3041 || hira > 0x3096) return null;
  if (hira === 0x3094) return 'あ';
  if (hira === 0x308e) return 'わ';
  for (const [last, row] of KANA_ROWS) if (hira <= last) return row;
  return null;
}

/** The index group of a name's first character. */
export function classifyName(name: string): NameClass {
  const first = [...name.trim()][0];
  if (first === undefined) return { group: '#', key: '#', label: '#' };
  const code = first.codePointAt(0)!;
  if (code >= 0x30 && code <= 0x39) return { group: '0-9', key: first, label: first };
  if (code >= 0xff10 && code <= 0xff19) {
    const digit = String.fromCharCode(code - 0xff10 + 0x30);
    return { group: '0-9', key: digit, label: digit };
  }
  const ascii = code >= 0xff21 && code <= 0xff5a ? code - 0xfee0 : code;
  if ((ascii >= 0x41 && ascii <= 0x5a) || (ascii >= 0x61 && ascii <= 0x7a)) {
    const letter = String.fromCharCode(ascii).toUpperCase();
    return { group: 'A-Z', key: letter, label: letter };
  }
  const row = kanaRow(code);
  if (row !== null) return { group: 'かな', key: row, label: `${row}行` };
  if ((code >= 0x4e00 && code <= 0x9fff) || (code >= 0x3400 && code <= 0x4dbf) || (code >= 0xf900 && code <= 0xfaff)) {
    return { group: '漢', key: '漢', label: '漢字' };
  }
  if ((code >= 0x20 && code <= 0x7e) || (code >= 0xff01 && code <= 0xff5e) || (code >= 0x3000 && code <= 0x303f)) {
    return { group: '#', key: first, label: first };
  }
  return { group: '他', key: first, label: first };
}

export interface IndexMark {
  label: string;
  ratio: number;
  major: boolean;
}

const MAJOR_STEP = 0.035;
const MAJOR_LAST = 0.98;
const MINOR_GAP = 0.012;

/** The bucket width for names that all start with the same digit, or null when names are not bucketed. */
function bucketWidth(names: readonly string[]): number | null {
  if (names.length < 20) return null;
  const first = names[0].trim()[0];
  if (first === undefined || first < '0' || first > '9') return null;
  if (!names.every((name) => name.trim()[0] === first)) return null;
  return names.length >= 100 ? 100 : names.length >= 40 ? 20 : 10;
}

function leadingNumber(name: string): number {
  const run = /^\d+/.exec(name.trim());
  return run ? Number(run[0]) : 0;
}

/** The initials index of names in name order: a major mark per group, minor ticks per key or number bucket. */
export function nameIndexMarks(names: readonly string[]): IndexMark[] {
  const marks: IndexMark[] = [];
  const n = names.length;
  const span = Math.max(1, n - 1);
  const width = bucketWidth(names);
  let group: string | null = null;
  let key: string | null = null;
  let lastMajor = -Infinity;
  let lastKept = -Infinity;
  for (let i = 0; i < n; i++) {
    const name = names[i];
    const cls = classifyName(name);
    const bucket = width !== null ? Math.floor(leadingNumber(name) / width) * width : null;
    const currentKey = bucket !== null ? String(bucket) : cls.key;
    const ratio = i / span;
    if (cls.group !== group) {
      const placed = Math.min(MAJOR_LAST, Math.max(ratio, lastMajor + MAJOR_STEP));
      marks.push({ label: cls.group, ratio: placed, major: true });
      lastMajor = placed;
      lastKept = placed;
      group = cls.group;
      key = currentKey;
      continue;
    }
    if (cls.group === '漢' || currentKey === key) continue;
    key = currentKey;
    if (ratio - lastKept < MINOR_GAP) continue;
    marks.push({ label: bucket !== null ? String(bucket) : cls.label, ratio, major: false });
    lastKept = ratio;
  }
  return marks;
}

/** The thumb's ratio: a drag in progress, else the pending jump, else the view's position. */
export function thumbRatio(position: number, dragRatio: number | null, pendingRatio: number | null): number {
  return dragRatio ?? pendingRatio ?? position;
}

/** A pending jump is done once the view has come within 0.05 of it. */
export function pendingReached(position: number, pendingRatio: number): boolean {
  return Math.abs(position - pendingRatio) <= PENDING_NEAR;
}
