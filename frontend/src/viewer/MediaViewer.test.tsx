// The viewer as mounted by the page: navigation by keys, buttons and the wheel, the panel beside it, text
// focus, video keys, picture loading with its spinner and retry, archives and the prefetch.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppWindow } from '../chrome/services';
import { buildMediaUrl, FALLBACK_BASES, setMediaBases } from '../media/mediaUrls';
import { fullItem, placeholder } from '../gallery/testing';
import type { GalleryItem } from '../media/types';
import { MediaViewer } from './MediaViewer';
import { ViewerMetadataCache } from '../media/metadataCache';
import { PREFETCH_DELAY_MS } from './metadata/prefetch';
import { backend } from './metadata/testing';
import { decodedPictures } from '../media/pictureRegistry';
import { recordedImages } from '../common/testing';
import { SPINNER_DELAY_MS } from '../media/ViewerPicture';
import { ViewerFooter } from './ViewerControls';
import { TRANSFORM_REQUIRED } from './transform';
import { VIDEO_REQUIRED } from './videoSession';

const win = {
  minimize: async () => null,
  toggleMaximize: async () => null,
  close: async () => null,
  startDragging: async () => null,
  isMaximized: async () => false,
  onResized: () => () => {},
} as unknown as AppWindow;

const pictures = Array.from({ length: 30 }, (_, i) => fullItem(`p${i + 1}`, { file_name: `p${i + 1}.png`, has_metadata: 2 }));

interface Setup {
  items?: GalleryItem[];
  start?: number;
  routes?: Record<string, (args: Record<string, unknown>) => unknown>;
  infoOpen?: boolean;
  onDelete?: (item: GalleryItem) => void;
  onToggleFavorite?: (item: GalleryItem) => void;
  onSettle?: () => void;
}

function setup({ items = pictures, start = 0, routes = {}, infoOpen = true, onDelete, onToggleFavorite, onSettle }: Setup = {}) {
  const meta = backend((requests) => requests.map((r) => ({ id: r.id, metadata: null, error: null })), routes);
  const cache = new ViewerMetadataCache(meta.invoke);
  const onClose = vi.fn();
  const navigated: string[] = [];
  // The items stepped onto on the way to another.
  const passed: string[] = [];
  function Host() {
    const [shown, setShown] = useState(items[start]);
    const [info, setInfo] = useState(infoOpen);
    return (
      <MediaViewer
        item={shown}
        items={items}
        infoOpen={info}
        onToggleInfo={() => setInfo((v) => !v)}
        onClose={onClose}
        onNavigate={(next, passing) => {
          navigated.push(next.id);
          if (passing) passed.push(next.id);
          setShown(next);
        }}
        onSettle={onSettle}
        onDelete={onDelete}
        onToggleFavorite={onToggleFavorite}
        invoke={meta.invoke}
        metadata={cache}
        win={win}
      />
    );
  }
  const view = render(<Host />);
  const shownId = () => document.querySelector('[data-viewer]')?.getAttribute('data-viewer-item');
  return { ...view, ...meta, onClose, navigated, passed, shownId };
}

const key = (k: string) => fireEvent.keyDown(window, { key: k });

/**
 * Until the viewer has no step on its way to the screen: each step waits for a frame and then as long again
 * (up to MAX_STEP_PAUSE_MS), and a busy machine may hold the frames back for longer than any fixed wait.
 */
const caughtUp = () =>
  waitFor(() => expect(document.querySelector('[data-viewer]')?.getAttribute('data-viewer-stepping')).toBe('idle'), { timeout: 10_000 });

/** Runs `body` on fake timers, with a screen that takes 100 ms to show each frame. */
async function onSlowScreen(body: () => Promise<void>) {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
  const frame = vi
    .spyOn(window, 'requestAnimationFrame')
    .mockImplementation((run) => setTimeout(() => run(performance.now()), 100) as unknown as number);
  try {
    await body();
  } finally {
    frame.mockRestore();
    vi.useRealTimers();
  }
}

/** Marks the URL's picture decoded ahead, as the preloader does; the answer takes it back. */
function decodedAhead(url: string): () => void {
  const ahead = new Image();
  ahead.src = url;
  Object.defineProperty(ahead, 'complete', { value: true });
  Object.defineProperty(ahead, 'naturalWidth', { value: 640 });
  decodedPictures.register(url, ahead, true);
  return () => decodedPictures.unregister(url, ahead);
}

beforeEach(() => {
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (this: HTMLMediaElement) {
    Object.defineProperty(this, 'paused', { value: false, configurable: true });
    return Promise.resolve();
  });
  vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(function (this: HTMLMediaElement) {
    Object.defineProperty(this, 'paused', { value: true, configurable: true });
  });
});
afterEach(cleanup);

describe('navigation', () => {
  it('opens on the first item without a previous button; ArrowLeft does nothing, ArrowRight steps on', () => {
    const { navigated, shownId } = setup();
    expect(screen.queryByTitle('前のメディア (← / ホイール上)')).toBeNull();
    key('ArrowLeft');
    expect(navigated).toEqual([]);
    key('ArrowRight');
    expect(shownId()).toBe('p2');
    fireEvent.click(screen.getByTitle('前のメディア (← / ホイール上)'));
    expect(navigated).toEqual(['p2', 'p1']);
    expect(screen.getByText('1 / 30')).toBeTruthy();
  });

  // Taken after the close, a pending step would move whatever viewer the page shows by then.
  // The screen takes 100 ms for a step, so the pending one would run a frame and a pause after the close.
  it('drops the steps still pending when it closes', () =>
    onSlowScreen(async () => {
      const { navigated, unmount } = setup();
      key('ArrowRight');
      key('ArrowRight');
      key('ArrowRight');
      unmount();
      await act(async () => vi.advanceTimersByTimeAsync(2000));
      expect(navigated).toEqual(['p2']);
    }));

  // A screen that takes 100 ms to show a step, and three presses that reach the page just after it did.
  it('waits as long as a slow screen took before the next step, so the presses queued behind it step once', () =>
    onSlowScreen(async () => {
      const { navigated } = setup();
      key('ArrowRight');
      await act(async () => vi.advanceTimersByTimeAsync(110));
      for (let n = 0; n < 3; n++) {
        key('ArrowRight');
        await act(async () => vi.advanceTimersByTimeAsync(20));
      }
      await act(async () => vi.advanceTimersByTimeAsync(1000));
      expect(navigated).toEqual(['p2', 'p5']);
    }));

  it("takes a held key's pending repeats only while the key is held", async () => {
    const hold = (release: boolean) => {
      fireEvent.keyDown(window, { key: 'ArrowRight' });
      fireEvent.keyDown(window, { key: 'ArrowRight', repeat: true });
      if (release) fireEvent.keyUp(window, { key: 'ArrowRight' });
    };
    const held = setup();
    hold(false);
    await caughtUp();
    expect(held.navigated).toEqual(['p2', 'p3']);
    cleanup();
    const released = setup();
    hold(true);
    await caughtUp();
    expect(released.navigated).toEqual(['p2']);
  });

  it('moves by every separate press made while a step is drawn, and stops at the end of the list', async () => {
    const quick = setup();
    for (let n = 0; n < 4; n++) key('ArrowRight');
    await caughtUp();
    // The first press steps at once; the three made while it is drawn move three items in one step.
    expect(quick.navigated).toEqual(['p2', 'p5']);
    cleanup();
    const nearEnd = setup({ start: 26 });
    for (let n = 0; n < 6; n++) key('ArrowRight');
    await caughtUp();
    expect(nearEnd.navigated).toEqual(['p28', 'p30']);
  });

  it.each([
    ['a picture', {}],
    ['a text', { media_type: 'text' }],
  ] as const)('shows of a placeholder of %s only what its record tells', (_kind, kind) => {
    const stand = placeholder('x', { ...kind, file_name: 'x', directory: '/filter/folder', created_at: 1_700_000_000 });
    setup({ items: [stand] });
    const footer = document.querySelector('[data-viewer-footer]')!.textContent!;
    const panel = document.querySelector('[data-metadata-panel]')!.textContent!;
    expect(document.querySelector('[data-viewer-file-name]')!.textContent).toBe('');
    for (const invented of ['1000 × 1000', '0.00 MB']) {
      expect(footer).not.toContain(invented);
      expect(panel).not.toContain(invented);
    }
    expect(panel).not.toContain('/filter/folder');
    expect(panel).toContain('作成日時: ');
    expect(footer).toContain('1 / 1');
  });

  // Three presses reach the page while a slow screen draws the first step: the step they make is on its way
  // until the screen has shown it and found nothing more pending. Until then its item shows its place and
  // name alone; what it loads (its picture or other media, its metadata) waits until the steps rest on it.
  it.each([
    ['a picture', fullItem('p5', { file_name: 'p5.png', has_metadata: 1 }), 'img[data-viewer-picture]'],
    ['a video', fullItem('p5', { file_name: 'p5.webm', extension: 'webm', media_type: 'video', has_metadata: 1 }), 'video'],
    ['a text', fullItem('p5', { file_name: 'p5.txt', extension: 'txt', media_type: 'text', has_metadata: 1 }), '[data-viewer-text]'],
  ] as const)('loads nothing of %s that quick presses pass on their way until they rest on it', (_kind, target, media) =>
    onSlowScreen(async () => {
      const items = [...pictures.slice(0, 4), target, ...pictures.slice(5)];
      const onSettle = vi.fn();
      const { calls, invoke, passed, shownId } = setup({ items, onSettle, routes: { read_item_text: () => 'text' } });
      const asked = () => calls.flat().map((request) => request.id);
      key('ArrowRight');
      await act(async () => vi.advanceTimersByTimeAsync(20));
      for (let n = 0; n < 3; n++) key('ArrowRight');
      // The first step's frame (100 ms) and as long again, then the pending step is taken.
      await act(async () => vi.advanceTimersByTimeAsync(230));
      expect(shownId()).toBe('p5');
      expect(passed).toEqual(['p5']);
      expect(document.querySelector('[data-viewer-file-name]')?.textContent).toBe(target.file_name);
      expect(document.querySelector('[data-viewer-position]')?.textContent).toBe('5 / 30');
      expect(document.querySelector(`[data-viewer] ${media}`)).toBeNull();
      expect(invoke.mock.calls.some(([name]) => name === 'read_item_text')).toBe(false);
      expect(onSettle).not.toHaveBeenCalled();
      // Past the prefetch's delay, with the step still on its way to the screen.
      await act(async () => vi.advanceTimersByTimeAsync(PREFETCH_DELAY_MS + 10));
      expect(document.querySelector('[data-viewer]')?.getAttribute('data-viewer-stepping')).toBe('busy');
      expect(asked()).not.toContain('p5');
      await act(async () => vi.advanceTimersByTimeAsync(1000));
      expect(document.querySelector('[data-viewer]')?.getAttribute('data-viewer-stepping')).toBe('idle');
      expect(document.querySelector(`[data-viewer] ${media}`)).not.toBeNull();
      expect(asked()).toContain('p5');
      expect(onSettle).toHaveBeenCalledTimes(1);
    }),
  );

  it('draws a picture decoded ahead even on the way, and asks the window once for its state whatever it shows', () =>
    onSlowScreen(async () => {
      const url = buildMediaUrl(pictures[3]);
      const release = decodedAhead(url);
      const maximized = vi.spyOn(win, 'isMaximized');
      try {
        const { passed } = setup();
        key('ArrowRight');
        key('ArrowRight');
        key('ArrowRight');
        await act(async () => vi.advanceTimersByTimeAsync(230));
        expect(passed).toEqual(['p4']);
        expect(document.querySelector('img[data-viewer-picture]')?.getAttribute('src')).toBe(url);
        expect(maximized).toHaveBeenCalledTimes(1);
      } finally {
        maximized.mockRestore();
        release();
      }
    }));

  it('has no next button on the last item', () => {
    setup({ start: 29 });
    expect(screen.queryByTitle('次のメディア (→ / ホイール下)')).toBeNull();
    expect(screen.getByText('30 / 30')).toBeTruthy();
  });

  it('moves one item for two wheel ticks 100 ms apart and goes back on an upward tick later', () => {
    let now = 1000;
    vi.spyOn(performance, 'now').mockImplementation(() => now);
    const { navigated } = setup({ start: 5 });
    // Each item has its own media area: the ticks go to the one on screen.
    const media = () => document.querySelector('[data-viewer-media]')!;
    fireEvent.wheel(media(), { deltaY: 40 });
    now += 100;
    fireEvent.wheel(media(), { deltaY: 40 });
    now += 150;
    fireEvent.wheel(media(), { deltaY: -40 });
    expect(navigated).toEqual(['p7', 'p6']);
  });

  it('sets the next button 336 px from the right beside the panel and 16 px without it; i toggles the panel', () => {
    setup({ start: 3 });
    const next = () => screen.getByTitle('次のメディア (→ / ホイール下)') as HTMLElement;
    expect(screen.getByRole('complementary', { name: 'メタデータ & 情報' })).toBeTruthy();
    expect(next().style.right).toBe('336px');
    key('i');
    expect(screen.queryByRole('complementary', { name: 'メタデータ & 情報' })).toBeNull();
    expect(next().style.right).toBe('16px');
  });

  it('closes on Escape and from the gallery button', () => {
    const { onClose } = setup();
    key('Escape');
    fireEvent.click(screen.getByTitle('ギャラリーに戻る (Esc)'));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});

describe("the gallery's operations", () => {
  it('deletes the shown item on Delete and from the panel, and toggles its favourite from the footer', () => {
    const onDelete = vi.fn();
    const onToggleFavorite = vi.fn();
    setup({ start: 4, onDelete, onToggleFavorite });
    key('Delete');
    fireEvent.click(screen.getByTitle('OSのゴミ箱へ移動'));
    fireEvent.click(screen.getByTitle('お気に入り'));
    expect(onDelete.mock.calls.map(([item]) => item.id)).toEqual(['p5', 'p5']);
    expect(onToggleFavorite.mock.calls.map(([item]) => item.id)).toEqual(['p5']);
  });

  it('offers no favourite for temporary items and archive entries, and no Delete in a text field', () => {
    const onDelete = vi.fn();
    const items = [fullItem('t', { is_temp: true }), fullItem('e', { archive_id: 'z', archive_entry: 'a.png' })];
    setup({ items, onDelete, onToggleFavorite: () => {} });
    expect(screen.queryByTitle('お気に入り')).toBeNull();
    key('ArrowRight');
    expect(screen.queryByTitle('お気に入り')).toBeNull();
    const field = document.createElement('input');
    document.body.appendChild(field);
    fireEvent.keyDown(field, { key: 'Delete' });
    field.remove();
    expect(onDelete).not.toHaveBeenCalled();
  });
});

describe('text', () => {
  const note = fullItem('t1', { file_name: 'note.txt', extension: 'txt', media_type: 'text', has_metadata: 2 });
  const routes = { read_item_text: () => 'こんにちは、世界' };

  it('shows the text; Escape while it is focused only ends the focus, a second one closes', async () => {
    const { onClose } = setup({ items: [note, pictures[0]], routes });
    const text = await screen.findByText('こんにちは、世界');
    expect(screen.getByText('クリックでスクロール操作を有効化')).toBeTruthy();
    fireEvent.click(text);
    expect(screen.getByText('フォーカス中: テキストスクロール（外側クリックで前後移動）')).toBeTruthy();
    key('Escape');
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByText('クリックでスクロール操作を有効化')).toBeTruthy();
    key('Escape');
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('keeps the wheel for scrolling while focused; a click beside the text gives it back', async () => {
    const { navigated } = setup({ items: [note, pictures[0]], routes });
    fireEvent.click(await screen.findByText('こんにちは、世界'));
    const media = document.querySelector('[data-viewer-media]')!;
    fireEvent.wheel(media, { deltaY: 40 });
    expect(navigated).toEqual([]);
    fireEvent.click(media);
    fireEvent.wheel(media, { deltaY: 40 });
    expect(navigated).toEqual(['p1']);
  });

  it('shows an empty text when reading fails', async () => {
    setup({ items: [note], routes: { read_item_text: () => Promise.reject('Item is no longer registered: t1') } });
    await act(async () => {});
    expect(document.querySelector('[data-viewer-text]')?.getAttribute('data-viewer-text')).toBe('loaded');
    expect(document.querySelector('[data-viewer-text]')?.textContent).toBe('');
  });
});

describe('video', () => {
  const clip = fullItem('v1', { file_name: 'clip.webm', extension: 'webm', media_type: 'video', has_metadata: 2 });

  function videoAt(seconds: number) {
    const video = document.querySelector('video')!;
    Object.defineProperty(video, 'duration', { value: 60, configurable: true });
    Object.defineProperty(video, 'paused', { value: false, configurable: true });
    video.currentTime = seconds;
    fireEvent.durationChange(video);
    return video;
  }

  it('jumps 5 s forward on "l" and back on "j", clamped to the start; Space pauses; m mutes', () => {
    setup({ items: [clip] });
    const video = videoAt(10);
    key('l');
    expect(video.currentTime).toBe(15);
    key('J');
    key('j');
    key('j');
    expect(video.currentTime).toBe(0);
    expect(fireEvent.keyDown(window, { key: ' ' })).toBe(false);
    expect(HTMLMediaElement.prototype.pause).toHaveBeenCalled();
    expect(screen.getByTitle('再生 (Space)')).toBeTruthy();
    key('m');
    expect(video.muted).toBe(true);
    expect(screen.getByTitle('ミュート解除 (M)')).toBeTruthy();
  });

  it('shows the time, cycles the speed and toggles the loop', () => {
    setup({ items: [clip] });
    const video = videoAt(30);
    expect(document.querySelector('[data-viewer-time]')?.textContent).toBe('00:30 / 01:00');
    fireEvent.click(screen.getByTitle('再生速度'));
    expect(video.playbackRate).toBe(1.25);
    expect(screen.getByText('1.25x')).toBeTruthy();
    expect(video.loop).toBe(true);
    fireEvent.click(screen.getByTitle('ループ再生: オン'));
    expect(video.loop).toBe(false);
  });

  it('lets arrow keys step away from a video without touching it', () => {
    const { navigated } = setup({ items: [clip, pictures[0]] });
    key('l');
    key('ArrowRight');
    expect(navigated).toEqual(['p1']);
  });
});

describe('pictures', () => {
  it('shows the spinner only after 180 ms; a failure offers a retry with the next retry number', () => {
    vi.useFakeTimers();
    try {
      setup({ items: [pictures[0]] });
      const img = () => document.querySelector('img[data-viewer-picture]') as HTMLImageElement;
      act(() => {
        vi.advanceTimersByTime(SPINNER_DELAY_MS - 1);
      });
      expect(document.querySelector('[data-viewer-spinner]')).toBeNull();
      act(() => {
        vi.advanceTimersByTime(1);
      });
      expect(screen.getByText('p1.png を読み込み中')).toBeTruthy();
      const first = img().getAttribute('src')!;
      fireEvent.error(img());
      expect(screen.getByText('画像を読み込めませんでした')).toBeTruthy();
      fireEvent.click(screen.getByText('再試行'));
      expect(img().getAttribute('src')).toBe(`${first}&retry=1`);
      fireEvent.error(img());
      fireEvent.click(screen.getByText('再試行'));
      expect(img().getAttribute('src')).toBe(`${first}&retry=2`);
    } finally {
      vi.useRealTimers();
    }
  });

  it('loads a picture that failed again under the bases of a back end started anew', () => {
    setup({ items: [pictures[0]] });
    const img = () => document.querySelector('img[data-viewer-picture]') as HTMLImageElement | null;
    fireEvent.error(img()!);
    expect(screen.getByText('画像を読み込めませんでした')).toBeTruthy();
    try {
      act(() =>
        setMediaBases({ lorAsset: 'http://127.0.0.1:5001/t2/lor-asset/', archiveAsset: 'http://127.0.0.1:5001/t2/archive-asset/' }),
      );
      expect(screen.queryByText('画像を読み込めませんでした')).toBeNull();
      expect(img()!.getAttribute('src')).toBe(`http://127.0.0.1:5001/t2/lor-asset/?id=p1&m=${pictures[0].modified_at}`);
    } finally {
      setMediaBases(FALLBACK_BASES);
    }
  });

  const ahead = (n: number) => decodedPictures.has(buildMediaUrl(pictures[n - 1]));
  const shownPicture = () => document.querySelector('img[data-viewer-picture]')!;

  /** The pictures decoded ahead, made as plain elements that the test loads (jsdom loads no pictures). */
  function preloadedPictures() {
    const all = recordedImages(vi.stubGlobal);
    let loaded = 0;
    /** Loads (and so decodes) every picture started so far that has not loaded yet. */
    const load = () => {
      for (const img of all.slice(loaded)) act(() => void img.onload?.(new Event('load')));
      loaded = all.length;
    };
    return { load, all };
  }
  afterEach(() => void vi.unstubAllGlobals());

  /** Loads the pictures decoded ahead as they start, one after another, until `done` holds. */
  const loadAheadUntil = (load: () => void, done: () => void) =>
    waitFor(
      () => {
        load();
        done();
      },
      { timeout: 10_000 },
    );

  // Decoded ahead meanwhile, the neighbours would hold back the download and decoding of the picture shown.
  it.each([
    ['drawn', () => fireEvent.load(shownPicture())],
    ['failed', () => fireEvent.error(shownPicture())],
  ])('decodes the neighbours ahead once the shown picture has %s', async (_how, settle) => {
    const preloaded = preloadedPictures();
    setup();
    expect([ahead(2), ahead(3)]).toEqual([false, false]);
    settle();
    await loadAheadUntil(preloaded.load, () => expect([ahead(2), ahead(3)]).toEqual([true, true]));
  });

  // Each picture's decoding holds the page's main thread: the next neighbour starts a frame after the one
  // before has decoded, so that a key pressed meanwhile is handled first, and steps start no more of them.
  it('decodes one neighbour at a time, and a key pressed meanwhile is handled before the next starts', async () => {
    const preloaded = preloadedPictures();
    const { shownId } = setup({ start: 5 });
    fireEvent.load(shownPicture());
    await waitFor(() => expect(ahead(5)).toBe(true));
    expect([ahead(7), ahead(8)]).toEqual([false, false]);
    key('ArrowRight');
    expect(shownId()).toBe('p7');
    // p6's neighbours, loaded as they start, until the steps rest.
    await loadAheadUntil(preloaded.load, () =>
      expect(document.querySelector('[data-viewer]')?.getAttribute('data-viewer-stepping')).toBe('idle'),
    );
    preloaded.load();
    // Resting on p7, whose picture is not drawn yet: neither its neighbours nor p6's next one started.
    expect(ahead(8)).toBe(false);
    fireEvent.load(shownPicture());
    await loadAheadUntil(preloaded.load, () => expect([ahead(6), ahead(8), ahead(9)]).toEqual([true, true, true]));
    expect(ahead(5)).toBe(false);
  });

  // A dropped element that still names its picture keeps it in the web process until it is collected.
  it('lets go of its pictures when it closes: the one shown and those decoded ahead', async () => {
    const preloaded = preloadedPictures();
    const { unmount } = setup();
    fireEvent.load(shownPicture());
    await loadAheadUntil(preloaded.load, () => expect([ahead(1), ahead(2), ahead(3)]).toEqual([true, true, true]));
    const held = [...document.querySelectorAll('img'), ...preloaded.all];
    unmount();
    expect(held.filter((img) => img.hasAttribute('src'))).toEqual([]);
    expect([ahead(1), ahead(2), ahead(3)]).toEqual([false, false, false]);
  });

  it('decodes no neighbours ahead while steps are on their way, and those of the item they rest on', async () => {
    const preloaded = preloadedPictures();
    setup();
    fireEvent.load(shownPicture());
    await loadAheadUntil(preloaded.load, () => expect([ahead(2), ahead(3)]).toEqual([true, true]));
    key('ArrowRight');
    key('ArrowRight');
    key('ArrowRight');
    // Shown: p2, with two more items pending; its own neighbours are not fetched on the way.
    expect(ahead(4)).toBe(false);
    await caughtUp();
    expect(document.querySelector('[data-viewer]')?.getAttribute('data-viewer-item')).toBe('p4');
    expect(ahead(5)).toBe(false);
    fireEvent.load(shownPicture());
    await loadAheadUntil(preloaded.load, () => expect([ahead(2), ahead(3), ahead(5), ahead(6)]).toEqual([false, true, true, true]));
  });

  it('shows a picture decoded ahead at once', () => {
    const release = decodedAhead(buildMediaUrl(pictures[1]));
    try {
      setup({ items: pictures, start: 1 });
      expect(document.querySelector('img[data-viewer-picture]')?.getAttribute('data-viewer-picture')).toBe('ready');
    } finally {
      release();
    }
  });

  it('zooms from the footer against the natural size in one-to-one mode, and asks for the full picture then', () => {
    setup({ items: [fullItem('e1', { archive_id: 'z', archive_entry: 'a/b.jpg', has_metadata: 2 })] });
    expect(document.querySelector('[data-viewer-zoom-label]')?.textContent).toBe('—');
    fireEvent.click(screen.getByTitle('原寸大 (1:1)'));
    expect(document.querySelector('img[data-viewer-picture]')?.getAttribute('src')).toContain('full=1');
    for (let i = 0; i < 20; i++) fireEvent.click(screen.getByTitle('拡大 (+)'));
    expect(document.querySelector('[data-viewer-zoom-label]')?.textContent).toBe('500%');
    fireEvent.click(screen.getByTitle('全体表示 (Fit)'));
    expect(document.querySelector('img[data-viewer-picture]')?.getAttribute('src')).not.toContain('full=1');
  });

  it('switches between fit and one-to-one with F', () => {
    setup({ start: 2 });
    const pressed = () =>
      [screen.getByTitle('全体表示 (Fit)'), screen.getByTitle('原寸大 (1:1)')].map((b) => b.getAttribute('aria-pressed'));
    key('f');
    expect(pressed()).toEqual(['false', 'true']);
    key('F');
    expect(pressed()).toEqual(['true', 'false']);
  });

  it('starts each item at fit', () => {
    setup({ start: 2 });
    fireEvent.click(screen.getByTitle('原寸大 (1:1)'));
    expect(screen.getByTitle('原寸大 (1:1)').getAttribute('aria-pressed')).toBe('true');
    key('ArrowRight');
    expect(screen.getByTitle('全体表示 (Fit)').getAttribute('aria-pressed')).toBe('true');
  });
});

describe('archives', () => {
  const archive = (extra: Partial<GalleryItem>) =>
    fullItem('a1', {
      file_name: 'book.zip',
      extension: 'zip',
      media_type: 'archive',
      has_metadata: 2,
      item_count: 3,
      archive_cover_type: 'image',
      ...extra,
    });

  it('shows the placeholder without asking for an archive without entries or picture cover', () => {
    const { invoke } = setup({ items: [archive({ item_count: 0 })] });
    expect(screen.getByText('表示できるメディアがありません')).toBeTruthy();
    cleanup();
    setup({ items: [archive({ archive_cover_type: 'audio' })] });
    expect(screen.getByText('表示できるメディアがありません')).toBeTruthy();
    expect(invoke.mock.calls.some(([name]) => name === 'get_archive_preview_by_id')).toBe(false);
  });

  it('shows up to four entries, removes those that fail, and the placeholder when none is left', async () => {
    setup({ items: [archive({})], routes: { get_archive_preview_by_id: () => ['1.png', '2.png', '3.png', '4.png', '5.png'] } });
    expect(screen.getByText('アーカイブを読み込み中...')).toBeTruthy();
    await act(async () => {});
    const shown = () =>
      [...document.querySelectorAll('img[data-viewer-picture]')].map((img) => new URL(img.getAttribute('src')!).searchParams.get('entry'));
    expect(shown()).toEqual(['1.png', '2.png', '3.png', '4.png']);
    fireEvent.error(document.querySelector('img[data-viewer-picture]')!);
    expect(shown()).toEqual(['2.png', '3.png', '4.png']);
    for (const img of [...document.querySelectorAll('img[data-viewer-picture]')]) fireEvent.error(img);
    expect(screen.getByText('表示できるメディアがありません')).toBeTruthy();
  });

  it('shows the placeholder when the preview cannot be had', async () => {
    setup({ items: [archive({})], routes: { get_archive_preview_by_id: () => Promise.reject('Archive file does not exist') } });
    expect(await screen.findByText('表示できるメディアがありません')).toBeTruthy();
  });
});

it('prefetches the metadata of the item and two on each side in one call 120 ms after showing it', async () => {
  vi.useFakeTimers();
  try {
    const items = pictures.map((p) => ({ ...p, has_metadata: 1 }));
    const { calls } = setup({ items, start: 19 });
    // The panel asks for the shown item at once, alone.
    expect(calls.map((c) => c.map((r) => r.id))).toEqual([['p20']]);
    await act(() => vi.advanceTimersByTimeAsync(PREFETCH_DELAY_MS));
    expect(calls.map((c) => c.map((r) => r.id))).toEqual([['p20'], ['p18', 'p19', 'p21', 'p22']]);
  } finally {
    vi.useRealTimers();
  }
});

it('refuses zoom and video controls outside their sessions', () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  const item = pictures[0];
  expect(() => render(<ViewerFooter item={item} index={0} count={1} video={false} zoomable />)).toThrow(TRANSFORM_REQUIRED);
  expect(() => render(<ViewerFooter item={item} index={0} count={1} video zoomable={false} />)).toThrow(VIDEO_REQUIRED);
});
