// The rail's rules: its position and label, the date marks of both modes and the initials index.
import { describe, expect, it } from 'vitest';
import { hexId, placeholder } from './testing';
import {
  catalogDateMarks,
  classifyName,
  localDateMarks,
  nameIndexMarks,
  railLabel,
  railPosition,
  railRatioAt,
  railY,
  type RailInputs,
} from './timeline';
import type { GalleryItem } from '../media/types';

const sec = (y: number, m: number, d = 15) => new Date(y, m - 1, d, 12).getTime() / 1000;
const named = (names: string[]): GalleryItem[] => names.map((name, i) => placeholder(hexId(i), { file_name: name }));

const rail = (patch: Partial<RailInputs>) =>
  railPosition({
    itemCount: 0,
    totalCount: 0,
    sampleCount: 0,
    windowOffset: 0,
    visiblePosition: null,
    scrollTop: 0,
    contentHeight: 0,
    viewportHeight: 0,
    ...patch,
  });

describe('railPosition', () => {
  it('stands for the whole result when it exceeds the window and samples exist', () => {
    const r = rail({ itemCount: 2000, totalCount: 50_000, sampleCount: 101, windowOffset: 10_000, visiblePosition: 999 });
    expect(r.windowed).toBe(true);
    expect(r.total).toBe(50_000);
    expect(r.position).toBeCloseTo(10_999 / 49_999, 10);
  });

  it('estimates the visible position from the scroll ratio when unknown', () => {
    const r = rail({
      itemCount: 2001,
      totalCount: 8001,
      sampleCount: 5,
      visiblePosition: null,
      scrollTop: 500,
      contentHeight: 1100,
      viewportHeight: 100,
    });
    expect(r.position).toBeCloseTo(1000 / 8000, 10);
  });

  it('is the scroll ratio otherwise, clamped', () => {
    expect(
      rail({ itemCount: 10, totalCount: 10, sampleCount: 10, scrollTop: 250, contentHeight: 1100, viewportHeight: 100 }).position,
    ).toBe(0.25);
    expect(
      rail({ itemCount: 10, totalCount: 50, sampleCount: 0, scrollTop: 5000, contentHeight: 1100, viewportHeight: 100 }),
    ).toMatchObject({ windowed: false, position: 1 });
    expect(rail({ itemCount: 3, scrollTop: 10, contentHeight: 50, viewportHeight: 600 })).toMatchObject({
      range: 1,
      position: 1,
      total: 3,
    });
  });

  it('maps ratios to the rail inside 14 px at both ends and back', () => {
    expect(railY(0, 528)).toBe(14);
    expect(railY(1, 528)).toBe(514);
    expect(railRatioAt(264, 528)).toBe(0.5);
    expect(railRatioAt(2, 528)).toBe(0);
    expect(railRatioAt(600, 528)).toBe(1);
  });
});

describe('railLabel', () => {
  it('counts positions for 50,000 items by name, without a name index', () => {
    const items = named(Array.from({ length: 2000 }, (_, i) => `img${i}`));
    const position = rail({ itemCount: 2000, totalCount: 50_000, sampleCount: 101, visiblePosition: 0 });
    const inputs = { items, sortBy: 'name_asc', rail: position, samples: [1, 2] };
    expect(railLabel(inputs, position.position)).toBe('1 / 50000');
    expect(railLabel(inputs, 1)).toBe('50000 / 50000');
    expect(railLabel(inputs, 0.5)).toBe('25001 / 50000');
  });

  it('interpolates a windowed date sort between the samples', () => {
    const samples = [sec(2024, 3, 1), sec(2024, 3, 11)];
    const position = rail({ itemCount: 2000, totalCount: 9000, sampleCount: 2 });
    expect(railLabel({ items: [], sortBy: 'date_asc', rail: position, samples }, 0.5)).toBe('2024年3月6日');
    expect(railLabel({ items: [], sortBy: 'date_asc', rail: position, samples }, 1)).toBe('2024年3月11日');
  });

  it('names the item at the ratio in a name sort, cut after 22 characters when longer than 24', () => {
    const long = 'abcdefghijklmnopqrstuvwxyz.png';
    const items = named(['a.png', '写真のなまえ.png', long, 'x'.repeat(24)]);
    const position = rail({ itemCount: 4, totalCount: 4, sampleCount: 0 });
    const inputs = { items, sortBy: 'name_asc', rail: position, samples: [] };
    expect(railLabel(inputs, 0)).toBe('a.png');
    expect(railLabel(inputs, 0.34)).toBe('写真のなまえ.png');
    expect(railLabel(inputs, 0.67)).toBe('abcdefghijklmnopqrstuv…');
    expect(railLabel(inputs, 1)).toBe('x'.repeat(24));
  });

  it('gives the item’s date otherwise, and nothing without items or dates', () => {
    const items = [
      placeholder(hexId(1), { created_at: sec(2024, 5, 2) }),
      placeholder(hexId(2), { created_at: 0, modified_at: sec(1975, 1) }),
    ];
    const position = rail({ itemCount: 2, totalCount: 2 });
    expect(railLabel({ items, sortBy: 'date_desc', rail: position, samples: [] }, 0)).toBe('2024年5月2日');
    expect(railLabel({ items, sortBy: 'date_desc', rail: position, samples: [] }, 1)).toBe('');
    expect(railLabel({ items: [], sortBy: 'date_desc', rail: rail({}), samples: [] }, 0)).toBe('');
  });
});

describe('catalogDateMarks', () => {
  it('labels 2024 just before the first 2023 item, ticks every other month, and no mark for the last year', () => {
    // Newest first: one catalog mark per month, 10 items per month, 2024-12 down to 2023-01.
    const marks = [];
    let index = 0;
    for (const year of [2024, 2023]) {
      for (let month = 12; month >= 1; month--) {
        marks.push({ timestamp: sec(year, month), index });
        index += 10;
      }
    }
    const total = index;
    const { years, months } = catalogDateMarks(marks, total);
    expect(years).toEqual([{ year: 2024, ratio: 119 / 239 }]);
    expect(months).toHaveLength(22);
    expect(months[0]).toEqual({ year: 2024, month: 11, ratio: 10 / 239 });
    expect(months.map((m) => `${m.year}-${m.month}`)).not.toContain('2024-12');
    expect(months.map((m) => `${m.year}-${m.month}`)).not.toContain('2023-12');
    expect(months[months.length - 1]).toEqual({ year: 2023, month: 1, ratio: 230 / 239 });
  });

  it('places a year of one mark at its start', () => {
    const { years } = catalogDateMarks(
      [
        { timestamp: sec(2024, 6), index: 0 },
        { timestamp: sec(2023, 6), index: 1 },
      ],
      5,
    );
    expect(years).toEqual([{ year: 2024, ratio: 0 }]);
  });
});

describe('localDateMarks', () => {
  const dated = (dates: number[]) => dates.map((t, i) => placeholder(hexId(i), { created_at: t, modified_at: t }));

  it('newest first: a year mark where January meets December, month marks at the end of each month’s run', () => {
    const items = dated([sec(2024, 3), sec(2024, 2), sec(2024, 1), sec(2023, 12), sec(2023, 12), sec(2023, 11)]);
    const { years, months } = localDateMarks(items);
    expect(years).toEqual([{ year: 2024, ratio: 2 / 5 }]);
    expect(months).toEqual([
      { year: 2024, month: 3, ratio: 0 },
      { year: 2024, month: 2, ratio: 1 / 5 },
      { year: 2023, month: 12, ratio: 4 / 5 },
    ]);
  });

  it('oldest first: month marks at the start of each month, dropped below 0.015', () => {
    const items = dated([sec(2023, 11), sec(2023, 12), sec(2024, 1), sec(2024, 2)]);
    const { years, months } = localDateMarks(items);
    expect(years).toEqual([{ year: 2023, ratio: 1 / 3 }]);
    expect(months).toEqual([
      { year: 2023, month: 12, ratio: 1 / 3 },
      { year: 2024, month: 2, ratio: 1 },
    ]);
  });

  it('ignores items without dates', () => {
    expect(localDateMarks(dated([0, sec(2024, 1)]))).toEqual({ years: [], months: [] });
  });
});

describe('classifyName', () => {
  it.each([
    ['', '#', '#'],
    ['  ', '#', '#'],
    ['7days', '0-9', '7'],
    ['７日', '0-9', '7'],
    ['apple', 'A-Z', 'A'],
    ['Ｂｅｅ', 'A-Z', 'B'],
    ['あさ', 'かな', 'あ行'],
    ['ゔ', 'かな', 'あ行'],
    ['ゴミ', 'かな', 'か行'],
    ['ゎ', 'かな', 'わ行'],
    ['ん', 'かな', 'わ行'],
    ['ポスター', 'かな', 'は行'],
    ['漢字', '漢', '漢字'],
    ['[draft]', '#', '['],
    ['「題」', '#', '「'],
    ['ゕ', '他', 'ゕ'],
    ['éclair', '他', 'é'],
  ])('%j is in %s as %s', (name, group, label) => {
    expect(classifyName(name)).toMatchObject({ group, label });
  });
});

describe('nameIndexMarks', () => {
  it('buckets 001 … 030 by 10: "0-9" at the top and ticks 10, 20 and 30', () => {
    const names = Array.from({ length: 30 }, (_, i) => String(i + 1).padStart(3, '0'));
    expect(nameIndexMarks(names)).toEqual([
      { label: '0-9', ratio: 0, major: true },
      { label: '10', ratio: 9 / 29, major: false },
      { label: '20', ratio: 19 / 29, major: false },
      { label: '30', ratio: 1, major: false },
    ]);
  });

  it('uses buckets of 20 from 40 names and of 100 from 100', () => {
    const minors = (count: number) =>
      nameIndexMarks(Array.from({ length: count }, (_, i) => `1${String(i).padStart(3, '0')}`))
        .filter((m) => !m.major)
        .map((m) => m.label);
    expect(minors(40)).toEqual(['1020']);
    expect(minors(100)).toEqual([]);
    expect(minors(150)).toEqual(['1100']);
  });

  it('spaces major marks by 0.035 and drops minor ticks closer than 0.012', () => {
    const names = ['1', 'a', 'b', ...Array.from({ length: 97 }, () => 'c')];
    const marks = nameIndexMarks(names);
    expect(marks[0]).toEqual({ label: '0-9', ratio: 0, major: true });
    expect(marks[1]).toEqual({ label: 'A-Z', ratio: 0.035, major: true });
    // B (1/99) and C (2/99) come too soon after the major mark placed at 0.035.
    expect(marks).toHaveLength(2);
  });

  it('gives kanji no ticks, and no buckets when names start with different digits', () => {
    expect(nameIndexMarks(['一', '二', '三']).map((m) => m.label)).toEqual(['漢']);
    // 1 … 20 in name order: the leading digit is the key, so 10 and 20 start the keys 1 and 2 again.
    const names = Array.from({ length: 20 }, (_, i) => String(i + 1));
    expect(
      nameIndexMarks(names)
        .filter((m) => !m.major)
        .map((m) => m.label),
    ).toEqual(['2', '3', '4', '5', '6', '7', '8', '9', '1', '2']);
  });
});
