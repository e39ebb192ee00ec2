import { describe, expect, it } from 'vitest';
import {
  blankPageKeys,
  buildSpreads,
  countedPagesOf,
  historyKeyOf,
  isWidePage,
  outerCoverModeOf,
  pageKeyOf,
  runAfterPendingSave,
  spreadIndexOfPage,
  UNSUPPORTED_OFFSET,
  waitForPendingSave,
  type ComicPageItem,
  type ComicSpread,
  type OuterCoverMode,
  type ViewMode,
} from './spreads';

function page(name: string, shape: 'portrait' | 'wide' = 'portrait', extra: Partial<ComicPageItem> = {}): ComicPageItem {
  return {
    id: name,
    media_type: 'image',
    modified_at: 0,
    directory: 'C:\\books',
    file_name: name,
    width: shape === 'wide' ? 2000 : 1000,
    height: 1400,
    archive_id: 'book',
    archive_entry: name,
    ...extra,
  };
}

const pages = (count: number, wide: number[] = []): ComicPageItem[] =>
  Array.from({ length: count }, (_, i) => page(`P${i}`, wide.includes(i) ? 'wide' : 'portrait'));

/** A spread written as the reader shows it: "[P0,P1]", "[_,P1]" with a blank, "<P0,P4>" for the cover. */
function shapeOf(spread: ComicSpread): string {
  const names = spread.pages.map((p) => p.item.file_name).join(',');
  if (spread.outerCover) return `<${names}>`;
  return spread.blankBefore ? `[_,${names}]` : `[${names}]`;
}

describe('buildSpreads', () => {
  const cases: { name: string; items: ComicPageItem[]; mode: ViewMode; blanks?: string[]; cover?: OuterCoverMode; want: string[] }[] = [
    { name: 'auto pairs portrait pages', items: pages(6), mode: 'auto', want: ['[P0,P1]', '[P2,P3]', '[P4,P5]'] },
    {
      name: 'auto with a blank before P1',
      items: pages(6),
      mode: 'auto',
      blanks: ['zip:P1'],
      want: ['[P0]', '[_,P1]', '[P2,P3]', '[P4,P5]'],
    },
    { name: 'auto with P2 wide', items: pages(6, [2]), mode: 'auto', want: ['[P0,P1]', '[P2]', '[P3,P4]', '[P5]'] },
    {
      name: 'auto ignores a blank on a wide page',
      items: pages(4, [1]),
      mode: 'auto',
      blanks: ['zip:P1'],
      want: ['[P0]', '[P1]', '[P2,P3]'],
    },
    { name: 'double pairs wide pages too', items: pages(4, [0, 1]), mode: 'double', want: ['[P0,P1]', '[P2,P3]'] },
    {
      name: 'double gives a wide page its blank',
      items: pages(3, [1]),
      mode: 'double',
      blanks: ['zip:P1'],
      want: ['[P0]', '[_,P1]', '[P2]'],
    },
    {
      name: 'single ignores blanks and the cover',
      items: pages(3),
      mode: 'single',
      blanks: ['zip:P1'],
      cover: 'normal',
      want: ['[P0]', '[P1]', '[P2]'],
    },
    { name: 'normal cover over P0..P4', items: pages(5), mode: 'auto', cover: 'normal', want: ['<P0,P4>', '[P1,P2]', '[P3]'] },
    { name: 'a cover needs two pages', items: pages(2), mode: 'auto', cover: 'normal', want: ['<P0,P1>'] },
    { name: 'one page makes no cover', items: pages(1), mode: 'auto', cover: 'normal', want: ['[P0]'] },
    { name: 'no pages, no spreads', items: [], mode: 'double', want: [] },
  ];
  it.each(cases)('$name', ({ items, mode, blanks, cover, want }) => {
    expect(buildSpreads(items, mode, blanks ?? [], cover ?? 'none').map(shapeOf)).toEqual(want);
  });

  it('marks the spreads that take two page widths and the swapped cover', () => {
    const spreads = buildSpreads(pages(4, [2]), 'auto', ['zip:P1'], 'swapped');
    expect(spreads.map((s) => [shapeOf(s), s.isDouble, s.outerCoverSwapped])).toEqual([
      ['<P0,P3>', true, true],
      ['[_,P1]', true, false],
      ['[P2]', false, false],
    ]);
  });
});

describe('pages, spreads and progress', () => {
  const covered = buildSpreads(pages(5), 'auto', [], 'normal');
  const plain = buildSpreads(pages(4), 'auto', [], 'none');

  it('finds the spread of a page, the cover for -1, and the first ordinary spread otherwise', () => {
    expect([-1, 0, 1, 2, 3, 4, 99].map((p) => spreadIndexOfPage(covered, p))).toEqual([0, 0, 1, 1, 2, 0, 1]);
    expect(spreadIndexOfPage(plain, -1)).toBe(0);
    expect(spreadIndexOfPage([], 3)).toBe(0);
  });

  it('counts the cover page with the last spread and nothing for the cover itself', () => {
    const names = (s: ComicSpread) => countedPagesOf(s, covered).map((p) => p.item.file_name);
    expect(covered.map(names)).toEqual([[], ['P1', 'P2'], ['P3', 'P4']]);
    expect(countedPagesOf(plain[1], plain).map((p) => p.index)).toEqual([2, 3]);
  });
});

describe('keys and offsets', () => {
  it('names pages by entry or by folder and file', () => {
    expect(pageKeyOf(page('a\\b.png'))).toBe('zip:a/b.png');
    expect(pageKeyOf({ directory: 'D:\\Comics\\vol1', file_name: '01.jpg' })).toBe('["D:/Comics/vol1","01.jpg"]');
    expect([historyKeyOf('C:\\a.zip'), historyKeyOf('C:\\a.zip', ''), historyKeyOf('C:\\a.zip', 'vol1')]).toEqual([
      'C:\\a.zip',
      'C:\\a.zip',
      'C:\\a.zip|vol1',
    ]);
  });

  it('tells wide pages by their shape, or by being a video', () => {
    expect(
      [
        { width: 1400, height: 1400, media_type: 'image' },
        { width: 1399, height: 1400, media_type: 'image' },
        { width: null, height: null, media_type: 'video' },
        { width: 100, height: 0, media_type: 'image' },
      ].map(isWidePage),
    ).toEqual([true, false, true, false]);
  });

  it('reads the cover mode', () => {
    expect(
      [{}, { outer_cover: true }, { outer_cover: true, outer_cover_swapped: true }, { outer_cover_swapped: true }].map(outerCoverModeOf),
    ).toEqual(['none', 'normal', 'swapped', 'none']);
  });

  it.each([
    { name: 'version 2', offsets: { version: 2, blank_before: [], blank_before_first: false } },
    { name: 'a number in blank_before', offsets: { version: 1, blank_before: ['zip:a', 3], blank_before_first: false } },
    { name: 'outer_cover "yes"', offsets: { version: 1, blank_before: [], blank_before_first: false, outer_cover: 'yes' } },
    { name: 'no record', offsets: null },
  ])('refuses $name', ({ offsets }) => {
    expect(() => blankPageKeys(offsets, pages(2))).toThrow(UNSUPPORTED_OFFSET);
  });

  it('moves the legacy blank to the first page of the list shown now', () => {
    const offsets = { version: 1, blank_before: ['zip:P3', 'zip:P3', 'zip:P5'], blank_before_first: true };
    expect(blankPageKeys(offsets, pages(6))).toEqual(['zip:P3', 'zip:P5', 'zip:P0']);
    const subfolder = [page('vol2/Q')];
    expect(blankPageKeys(offsets, subfolder)).toEqual(['zip:P3', 'zip:P5', 'zip:vol2/Q']);
    expect(blankPageKeys({ ...offsets, blank_before: ['zip:P0'] }, pages(2))).toEqual(['zip:P0']);
    expect(blankPageKeys(offsets, [])).toEqual(['zip:P3', 'zip:P5']);
  });
});

describe('saves per history key', () => {
  it('runs one key after another, even after a failure, and lets other keys run at once', async () => {
    const log: string[] = [];
    let releaseFirst!: () => void;
    const first = runAfterPendingSave(
      'a.zip',
      () =>
        new Promise<void>(
          (resolve) =>
            (releaseFirst = () => {
              log.push('a1');
              resolve();
            }),
        ),
    );
    const failing = runAfterPendingSave('a.zip', async () => {
      log.push('a2');
      throw new Error('disk full');
    });
    const third = runAfterPendingSave('a.zip', async () => {
      log.push('a3');
      return 3;
    });
    await runAfterPendingSave('b.zip', async () => log.push('b1'));
    expect(log).toEqual(['b1']);
    releaseFirst();
    await first;
    await expect(failing).rejects.toThrow('disk full');
    await expect(third).resolves.toBe(3);
    await waitForPendingSave('a.zip');
    expect(log).toEqual(['b1', 'a1', 'a2', 'a3']);
  });
});
