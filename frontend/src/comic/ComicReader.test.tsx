// The reader over a scripted back end and window: where it opens, what it saves and when, its keys, its
// labels and its failure texts.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useLayoutEffect } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { recordedImages } from '../common/testing';
import type { ReadingHistory } from '../media/archiveClient';
import { buildMediaUrl } from '../media/mediaUrls';
import { DecodedPictureRegistry, decodedPictures } from '../media/pictureRegistry';
import type { GalleryItem } from '../media/types';
import type { ComicArchiveLink } from './archiveReopen';
import { ComicReader } from './ComicReader';
import { comicFullscreenPreference, type ReaderWindow } from './fullscreen';
import { sessionFromArchive } from './readerModel';
import { FALLBACK_BASES, setMediaBases } from '../media/mediaUrls';

beforeEach(() => {
  vi.useFakeTimers();
  // The preference lives as long as the page; every reader here starts as on a fresh page.
  comicFullscreenPreference.set(true);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const page = (name: string, extra: Partial<GalleryItem> = {}): GalleryItem => ({
  id: name,
  file_name: name,
  directory: '',
  extension: 'png',
  media_type: 'image',
  file_size: 1,
  created_at: 0,
  modified_at: 0,
  has_metadata: 1,
  is_favorite: false,
  rating: 0,
  width: 800,
  height: 1200,
  archive_entry: name,
  archive_id: 'a1',
  ...extra,
});
const PAGES = ['p1.png', 'p2.png', 'p3.png', 'p4.png', 'p5.png'].map((n) => page(n));

function fakeWindow(): ReaderWindow & { state: { fullscreen: boolean } } {
  const state = { fullscreen: false };
  return {
    state,
    isFullscreen: async () => state.fullscreen,
    isMaximized: async () => false,
    setFullscreen: async (value) => void (state.fullscreen = value),
    maximize: async () => undefined,
    unmaximize: async () => undefined,
  };
}

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

/** Presses the key from the commit that first shows it, before any passive effect has run. */
function PressAtOnce({ pressed }: { pressed: string }) {
  useLayoutEffect(() => {
    fireEvent.keyDown(window, { key: pressed });
  }, [pressed]);
  return null;
}

async function openReader(
  record: Partial<ReadingHistory> | null,
  items = PAGES,
  map = new Map<string, ReadingHistory>(),
  archive?: ComicArchiveLink,
  pressedAtOnce?: string,
) {
  const invoke = vi.fn(async (name: string, args?: Record<string, unknown>) => {
    if (name !== 'get_reading_history') return null;
    const key = args!.archivePath as string;
    if (map.has(key)) return map.get(key);
    return record && { archive_path: key, total_pages: 5, reading_direction: 'right_to_left', ...record };
  });
  const onClose = vi.fn();
  const updated = vi.fn();
  const win = fakeWindow();
  const reader = (
    <ComicReader
      session={sessionFromArchive({ path: '/b.zip', title: 'Book', items, initialSubfolder: null })}
      invoke={invoke}
      historyMap={map}
      onClose={onClose}
      onReadingHistoryUpdated={updated}
      window={win}
      archive={archive}
    />
  );
  render(
    pressedAtOnce ? (
      <>
        {reader}
        <PressAtOnce pressed={pressedAtOnce} />
      </>
    ) : (
      reader
    ),
  );
  await settle();
  const saves = () => invoke.mock.calls.filter(([name]) => name === 'save_reading_history').map(([, args]) => args!.history);
  const key = async (k: string, extra: Partial<KeyboardEventInit> = {}) => {
    fireEvent.keyDown(window, { key: k, ...extra });
    await settle();
  };
  const field = () => screen.getByTestId('comic-page-field').textContent;
  return { invoke, onClose, updated, win, saves, key, field };
}

describe('ComicReader', () => {
  it('opens right to left with page 2 on the left, labelled "P. 2 - 1", in full screen', async () => {
    const r = await openReader(null);
    expect(r.field()).toBe('P. 2 - 1 / 5 (40%)');
    const halves = screen.getByTestId('comic-double').querySelectorAll('img');
    expect([...halves].map((img) => img.alt)).toEqual(['p2.png', 'p1.png']);
    expect(r.win.state.fullscreen).toBe(true);
  });

  // Opened by an answer rather than a click, the reader is on screen before its passive effects run.
  it('takes a key pressed as soon as it is on screen, and the stored page does not undo it', async () => {
    const r = await openReader({ last_page: 2, progress_percent: 42 }, PAGES, new Map(), undefined, 'End');
    expect(r.field()).toBe('P. 5 / 5 (100%)');
  });

  it.each([
    ['resumes an unfinished book at its page', { last_page: 2, progress_percent: 42 }, 'P. 4 - 3 / 5 (80%)'],
    ['starts a finished book over', { last_page: 4, progress_percent: 100 }, 'P. 2 - 1 / 5 (40%)'],
    [
      'reads a stored left-to-right direction',
      { last_page: 0, progress_percent: 10, reading_direction: 'left_to_right' },
      'P. 1 - 2 / 5 (40%)',
    ],
  ])('%s', async (_, record, field) => {
    const r = await openReader(record);
    expect(r.field()).toBe(field);
  });

  it('saves the position 400 ms after the last page turn, then reloads the map', async () => {
    const r = await openReader(null);
    await act(() => vi.advanceTimersByTimeAsync(400));
    const initial = r.saves().length;
    await r.key('ArrowLeft');
    await act(() => vi.advanceTimersByTimeAsync(300));
    await r.key('ArrowLeft');
    expect(r.field()).toBe('P. 5 / 5 (100%)');
    await act(() => vi.advanceTimersByTimeAsync(399));
    expect(r.saves()).toHaveLength(initial);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(r.saves().slice(initial)).toEqual([
      { archive_path: '/b.zip', last_page: 4, total_pages: 5, progress_percent: 100, reading_direction: 'right_to_left' },
    ]);
    expect(r.updated).toHaveBeenCalled();
  });

  it('turns the cover on with its label and saves the offsets; the view modes change the spreads', async () => {
    const r = await openReader(null);
    fireEvent.click(screen.getByRole('button', { name: '外表紙 なし' }));
    await settle();
    expect(r.field()).toBe('外表紙 P. 0 / 5 (0%)');
    expect(r.invoke).toHaveBeenCalledWith('save_comic_page_offsets', {
      historyKey: '/b.zip',
      spreadOffset: { version: 1, blank_before: [], blank_before_first: false, outer_cover: true, outer_cover_swapped: false },
    });
    await r.key('1');
    expect(r.field()).toBe('P. 1 / 5 (20%)');
    await r.key('End');
    expect(r.field()).toBe('P. 5 / 5 (100%)');
  });

  it('shows the load failure for offsets it cannot read and keeps blank and cover disabled', async () => {
    await openReader({ last_page: 0, progress_percent: 0, spread_offset: { version: 2 } as never });
    expect(screen.getByText('見開き設定を読み込めませんでした')).toBeTruthy();
    expect((screen.getByRole('button', { name: '空ページを追加' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: '外表紙 なし' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('O inserts a blank before the current page in double mode only for a wide page', async () => {
    const wide = [page('p1.png'), page('p2.png'), page('w3.png', { width: 2000, height: 1000 }), page('p4.png')];
    const r = await openReader(null, wide);
    await r.key('ArrowLeft');
    expect(r.field()).toBe('P. 3 / 4 (75%)');
    await r.key('o');
    expect(r.invoke).not.toHaveBeenCalledWith('save_comic_page_offsets', expect.anything());
    await r.key('2');
    await r.key('o');
    expect(r.invoke).toHaveBeenCalledWith('save_comic_page_offsets', {
      historyKey: '/b.zip',
      spreadOffset: { version: 1, blank_before: ['zip:w3.png'], blank_before_first: false },
    });
  });

  it('a wheel turns one spread however fast it spins', async () => {
    const r = await openReader(null);
    const pages = screen.getByTestId('comic-pages');
    for (let i = 0; i < 5; i += 1) fireEvent.wheel(pages, { deltaY: 100, timeStamp: 1000 + i * 20 });
    await settle();
    expect(r.field()).toBe('P. 4 - 3 / 5 (80%)');
  });

  it('switching to a folder starts at its stored page and saves both keys', async () => {
    const items = [
      ...['a', 'b', 'c'].map((n) => page(`v1/${n}.png`)),
      ...['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'].map((n) => page(`vol2/${n}.png`)),
    ];
    const map = new Map<string, ReadingHistory>([
      [
        '/b.zip|vol2',
        { archive_path: '/b.zip|vol2', last_page: 5, total_pages: 8, progress_percent: 30, reading_direction: 'right_to_left' },
      ],
    ]);
    const r = await openReader(null, items, map);
    await r.key('1');
    await r.key('ArrowDown');
    await r.key('ArrowDown');
    expect(screen.getByTitle('ZIP内フォルダ切替 (↑ / ↓)').textContent).toBe('vol2/');
    expect(r.field()).toBe('P. 6 / 8 (75%)');
    const before = r.saves().length;
    await act(() => vi.advanceTimersByTimeAsync(400));
    expect(r.saves().slice(before)).toEqual([
      { archive_path: '/b.zip|vol2', last_page: 5, total_pages: 8, progress_percent: 75, reading_direction: 'right_to_left' },
      { archive_path: '/b.zip', last_page: 8, total_pages: 11, progress_percent: 81.8, reading_direction: 'right_to_left' },
    ]);
    await r.key('ArrowDown');
    expect(screen.getByTitle('ZIP内フォルダ切替 (↑ / ↓)').textContent).toBe('vol2/');
  });

  it('hides the pointer only in full screen, and shows it again after a move of 8 px', async () => {
    const r = await openReader(null);
    const reader = screen.getByTestId('comic-reader');
    const move = async (x: number, y: number) => {
      fireEvent.mouseMove(reader, { clientX: x, clientY: y });
      await settle();
    };
    await move(300, 300);
    await act(() => vi.advanceTimersByTimeAsync(2500));
    expect(reader.className).toContain('cursor-none');
    await move(305, 304);
    expect(reader.className).toContain('cursor-none');
    await move(306, 306);
    expect(reader.className).not.toContain('cursor-none');
    await r.key('f');
    expect(r.win.state.fullscreen).toBe(false);
    await move(300, 300);
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(reader.className).not.toContain('cursor-none');
  });

  it('hides the bars 2500 ms after they were shown, not while the pointer is over one', async () => {
    await openReader(null);
    const header = screen.getByTitle('ギャラリーに戻る (Esc / Q)').parentElement!;
    fireEvent.mouseEnter(header);
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(header.className).toContain('opacity-100');
    fireEvent.mouseLeave(header);
    await act(() => vi.advanceTimersByTimeAsync(2499));
    expect(header.className).toContain('opacity-100');
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(header.className).toContain('opacity-0');
  });

  it('Escape closes the help first, then the reader after leaving full screen', async () => {
    const r = await openReader(null);
    await r.key('?');
    expect(screen.getByRole('dialog', { name: 'コミックモード操作ガイド' })).toBeTruthy();
    await r.key('Escape');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(r.onClose).not.toHaveBeenCalled();
    await r.key('Escape');
    expect(r.win.state.fullscreen).toBe(false);
    expect(r.onClose).toHaveBeenCalledTimes(1);
  });
});

// Turning keys pressed quicker than a slow screen draws the spreads: each frame takes 100 ms here. Thirty
// portrait pages make fifteen spreads in the auto mode; ← turns forward in the reader's right-to-left start.
describe('ComicReader turned by quick presses', () => {
  const BOOK = Array.from({ length: 30 }, (_, n) => page(`q${n + 1}.png`));
  const urlsOf = (from: number, to: number) => BOOK.slice(from - 1, to).map((item) => buildMediaUrl(item));

  async function quickly(
    body: (r: Awaited<ReturnType<typeof openReader>>, loaded: Set<string>, ahead: HTMLImageElement[]) => Promise<void>,
  ) {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'performance', 'Date'] });
    const frame = vi
      .spyOn(window, 'requestAnimationFrame')
      .mockImplementation((run) => setTimeout(() => run(performance.now()), 100) as unknown as number);
    // Every picture asked for: drawn on a page, or decoded ahead by the preloader.
    const loaded = new Set<string>();
    const register = vi.spyOn(decodedPictures, 'register').mockImplementation(function (this: unknown, url, ...rest) {
      loaded.add(url);
      return DecodedPictureRegistry.prototype.register.call(decodedPictures, url, ...rest);
    });
    // The pictures decoded ahead.
    const ahead = recordedImages(vi.stubGlobal);
    const observer = new MutationObserver(() => {
      for (const img of document.querySelectorAll('[data-testid=comic-pages] img')) loaded.add(img.getAttribute('src') ?? '');
    });
    observer.observe(document.body, { subtree: true, childList: true, attributes: true });
    try {
      const r = await openReader(null, BOOK);
      await body(r, loaded, ahead);
    } finally {
      vi.unstubAllGlobals();
      observer.disconnect();
      register.mockRestore();
      frame.mockRestore();
    }
  }
  const press = (times: number, key = 'ArrowLeft') => {
    for (let n = 0; n < times; n++) fireEvent.keyDown(window, { key });
  };
  const turning = () => screen.getByTestId('comic-reader').getAttribute('data-comic-turning');
  const shown = () => [...screen.getByTestId('comic-pages').querySelectorAll('img')].map((img) => img.alt).sort();
  const drawShown = () => {
    for (const img of screen.getByTestId('comic-pages').querySelectorAll('img')) fireEvent.load(img);
  };

  // Decoded meanwhile, the pictures around would hold back the download and decoding of the spread shown.
  it.each([
    ['drawn', (img: Element) => fireEvent.load(img)],
    ['failed', (img: Element) => fireEvent.error(img)],
  ])('decodes the pictures around ahead once the spread shown has %s', (_how, end) =>
    quickly(async (_r, _loaded, ahead) => {
      await act(() => vi.advanceTimersByTimeAsync(1000));
      expect(ahead).toEqual([]);
      const [first, second] = screen.getByTestId('comic-pages').querySelectorAll('img');
      end(first);
      await settle();
      expect(ahead).toEqual([]);
      end(second);
      await settle();
      expect(ahead).toHaveLength(1);
    }),
  );

  it('merges the presses made while a turn is drawn into one turn, and loads only the spread they rest on', () =>
    quickly(async (r, loaded, ahead) => {
      press(1);
      await act(() => vi.advanceTimersByTimeAsync(20));
      press(9);
      // The first turn's frame and as long again: the nine presses are taken as one turn, on its way.
      await act(() => vi.advanceTimersByTimeAsync(230));
      expect(r.field()).toBe('P. 22 - 21 / 30 (73%)');
      expect(turning()).toBe('busy');
      expect(shown()).toEqual([]);
      await act(() => vi.advanceTimersByTimeAsync(1000));
      expect(turning()).toBe('idle');
      expect(shown()).toEqual(['q21.png', 'q22.png']);
      expect(ahead).toEqual([]);
      // Nothing of the spreads passed on the way (pages 9 to 16 lie beyond the first spreads' preloading
      // and before the resting one's).
      for (const url of urlsOf(9, 16)) expect(loaded).not.toContain(url);
      // Once the spread they rest on is drawn, the preloading goes on from there.
      drawShown();
      await settle();
      expect(ahead.map((img) => img.getAttribute('src'))).toEqual(urlsOf(21, 21));
    }));

  it.each([
    ['Escape', 'Escape'],
    ['Q', 'q'],
  ])('drops the pending turns on %s and closes', (_name, closeKey) =>
    quickly(async (r) => {
      press(1);
      await act(() => vi.advanceTimersByTimeAsync(20));
      press(9);
      fireEvent.keyDown(window, { key: closeKey });
      await act(() => vi.advanceTimersByTimeAsync(2000));
      expect(r.onClose).toHaveBeenCalledTimes(1);
      expect(r.field()).toBe('P. 4 - 3 / 30 (13%)');
    }),
  );

  // Leaving full screen takes the window a moment; the turn on its way rests meanwhile, and its spread is drawn.
  it('decodes nothing more ahead while it leaves full screen to close', () =>
    quickly(async (r, _loaded, ahead) => {
      r.win.setFullscreen = () => new Promise<void>(() => undefined);
      press(1);
      await act(() => vi.advanceTimersByTimeAsync(20));
      press(9);
      fireEvent.keyDown(window, { key: 'Escape' });
      await act(() => vi.advanceTimersByTimeAsync(2000));
      expect(turning()).toBe('idle');
      drawShown();
      await settle();
      expect(shown()).toEqual(['q3.png', 'q4.png']);
      expect(ahead).toEqual([]);
    }));

  it("takes a held key's pending repeats only while it is held", () =>
    quickly(async (r) => {
      press(1);
      fireEvent.keyDown(window, { key: 'ArrowLeft', repeat: true });
      fireEvent.keyUp(window, { key: 'ArrowLeft' });
      await act(() => vi.advanceTimersByTimeAsync(1000));
      expect(r.field()).toBe('P. 4 - 3 / 30 (13%)');
      press(1);
      fireEvent.keyDown(window, { key: 'ArrowLeft', repeat: true });
      await act(() => vi.advanceTimersByTimeAsync(1000));
      expect(r.field()).toBe('P. 8 - 7 / 30 (27%)');
    }));
});

describe('ComicReader closing', () => {
  afterEach(() => void vi.unstubAllGlobals());

  // A dropped element that still names its picture keeps it in the web process until it is collected.
  it('lets go of its pictures when it closes: the pages shown and those decoded ahead', async () => {
    const made = recordedImages(vi.stubGlobal);
    const book = [...PAGES, page('clip.webm', { media_type: 'video', extension: 'webm', width: 1200, height: 800 })];
    const urls = book.map((item) => buildMediaUrl(item));
    await openReader(null, book);
    for (const img of screen.getByTestId('comic-pages').querySelectorAll('img')) fireEvent.load(img);
    await settle();
    // Each preloaded picture, once decoded, lets the next one start.
    for (let n = 0; n < 3; n++) {
      for (const img of made) act(() => void img.onload?.(new Event('load')));
      await act(() => vi.advanceTimersByTimeAsync(100));
    }
    expect(made.length).toBeGreaterThan(1);
    expect(urls.some((url) => decodedPictures.has(url))).toBe(true);
    fireEvent.keyDown(window, { key: 'End' });
    await settle();
    const video = screen.getByTestId('comic-pages').querySelector('video')!;
    expect(video.getAttribute('src')).toBe(urls.at(-1));
    const held = [...screen.getByTestId('comic-pages').querySelectorAll('img'), ...made];
    cleanup();
    expect([...held, video].filter((element) => element.hasAttribute('src'))).toEqual([]);
    expect(urls.filter((url) => decodedPictures.has(url))).toEqual([]);
  });
});

describe('ComicReader over an archive that changes on disk', () => {
  /** A link whose change news the test sends, and whose reopening answers what the test set last. */
  function changingArchive(answer: () => Promise<GalleryItem[]>) {
    let changed: () => void = () => undefined;
    const link = {
      reopen: vi.fn(answer),
      onChanged: (handler: () => void) => {
        changed = handler;
        return () => undefined;
      },
      failed: vi.fn<ComicArchiveLink['failed']>(),
    };
    return { link, change: () => act(() => changed()) };
  }
  const shownPages = () => [...screen.getByTestId('comic-pages').querySelectorAll('img')].map((img) => img.alt);

  it('reads its pages again at the page it showed, or at the first page when that one is gone', async () => {
    let next = ['p0.png', ...PAGES.map((p) => p.file_name)].map((n) => page(n));
    const a = changingArchive(async () => next);
    const r = await openReader(null, PAGES, undefined, a.link);
    await r.key('ArrowLeft');
    expect(r.field()).toBe('P. 4 - 3 / 5 (80%)');
    expect(shownPages()).toEqual(['p4.png', 'p3.png']);

    await a.change();
    await settle();
    expect(r.field()).toBe('P. 4 - 3 / 6 (67%)');
    expect(shownPages()).toEqual(['p3.png', 'p2.png']);

    next = ['p0.png', 'p1.png', 'p4.png', 'p5.png'].map((n) => page(n));
    await a.change();
    await settle();
    expect(r.field()).toBe('P. 2 - 1 / 4 (50%)');
    expect(a.link.reopen).toHaveBeenCalledTimes(2);
    expect(r.onClose).not.toHaveBeenCalled();
  });

  it('closes, leaving full screen, when the archive is gone; keeps its pages when it is only unreadable', async () => {
    let failure = 'Invalid zip archive: Could not find the end of the central directory';
    const a = changingArchive(() => Promise.reject(failure));
    const r = await openReader(null, PAGES, undefined, a.link);
    await r.key('ArrowLeft');
    await a.change();
    await settle();
    expect(a.link.failed).toHaveBeenLastCalledWith(failure);
    expect(r.onClose).not.toHaveBeenCalled();
    expect(r.field()).toBe('P. 4 - 3 / 5 (80%)');

    failure = 'Archive file does not exist';
    await a.change();
    await settle();
    expect(a.link.failed).toHaveBeenLastCalledWith(failure);
    expect(r.win.state.fullscreen).toBe(false);
    expect(r.onClose).toHaveBeenCalledTimes(1);
  });

  it('reads once more when news came during a reading that failed, and shows what that reading finds', async () => {
    const answers: { resolve: (items: GalleryItem[]) => void; reject: (reason: unknown) => void }[] = [];
    const a = changingArchive(() => new Promise((resolve, reject) => answers.push({ resolve, reject })));
    const r = await openReader(null, PAGES, undefined, a.link);
    await a.change();
    // The file is rewritten again while the first reading meets it half written.
    await a.change();
    expect(a.link.reopen).toHaveBeenCalledTimes(1);
    await act(async () => answers[0].reject('Invalid zip archive: Could not find the end of the central directory'));
    await settle();
    expect(a.link.reopen).toHaveBeenCalledTimes(2);
    await act(async () => answers[1].resolve(['p0.png', ...PAGES.map((p) => p.file_name)].map((n) => page(n))));
    await settle();
    expect(r.field()).toBe('P. 2 - 1 / 6 (33%)');
    // The failure was the file's passing state: the reading after it stands, and nothing is said.
    expect(a.link.failed).not.toHaveBeenCalled();
    expect(r.onClose).not.toHaveBeenCalled();
  });

  it('asks the scheme why a page failed once per URL, and reads the archive again only for a gone entry', async () => {
    const statuses = new Map([
      ['p1.png', 404],
      ['p2.png', 200],
    ]);
    const asked: string[] = [];
    vi.stubGlobal(
      'fetch',
      vi.fn(async (url: string, init?: RequestInit) => {
        const entry = new URL(url).searchParams.get('entry')!;
        asked.push(`${init?.method} ${entry}`);
        return new Response(null, { status: statuses.get(entry) });
      }),
    );
    try {
      const a = changingArchive(async () => PAGES);
      await openReader(null, PAGES, undefined, a.link);
      const picture = (alt: string) => screen.getByAltText(alt);
      fireEvent.error(picture('p2.png'));
      await settle();
      expect(asked).toEqual(['HEAD p2.png']);
      expect(a.link.reopen).not.toHaveBeenCalled();

      fireEvent.error(picture('p1.png'));
      await settle();
      expect(asked).toEqual(['HEAD p2.png', 'HEAD p1.png']);
      expect(a.link.reopen).toHaveBeenCalledTimes(1);
      // Drawn anew after the reading; the same URL failing again is left to the page's own retry.
      fireEvent.error(picture('p1.png'));
      await settle();
      expect(asked).toHaveLength(2);
      expect(a.link.reopen).toHaveBeenCalledTimes(1);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('a back end started anew', () => {
  it('serves a page that failed meanwhile under its own bases', async () => {
    await openReader(null);
    const picture = () => screen.getByAltText('p1.png');
    fireEvent.error(picture());
    await settle();
    expect(screen.getByText('画像を読み込めませんでした')).toBeTruthy();
    try {
      act(() =>
        setMediaBases({ lorAsset: 'http://127.0.0.1:5001/t2/lor-asset/', archiveAsset: 'http://127.0.0.1:5001/t2/archive-asset/' }),
      );
      expect(picture().getAttribute('src')).toMatch(/^http:\/\/127\.0\.0\.1:5001\/t2\/archive-asset\/\?/);
      expect(screen.queryByText('画像を読み込めませんでした')).toBeNull();
    } finally {
      setMediaBases(FALLBACK_BASES);
    }
  });
});
