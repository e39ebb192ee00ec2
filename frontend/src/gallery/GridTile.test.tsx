// Tiles as they load and fail in the page: no request while scrolling fast, retries up to the error card,
// covers one at a time, archive cards, the footer, and the pointer gestures.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { GridTile, type GridTileProps } from './GridTile';
import type { PictureShrinker, ShrinkRequest } from './pictureShrinker';
import { createTileQueues, TileQueuesContext, type TileQueues } from './queues';
import { fullItem, placeholder } from './testing';
import type { GalleryItem } from '../media/types';
import { FALLBACK_BASES, setMediaBases } from '../media/mediaUrls';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const RECT = { x: 0, y: 0, width: 200, height: 200 };

function tileProps(item: GalleryItem, extra: Partial<GridTileProps> = {}): GridTileProps {
  return {
    item,
    rect: RECT,
    fast: false,
    selected: false,
    selectionMode: false,
    viewerOpen: false,
    windowFocused: true,
    onOpen: vi.fn(),
    onToggleSelect: vi.fn(),
    onContextMenu: vi.fn(),
    onDragOut: vi.fn(),
    ...extra,
  };
}

function renderTiles(tiles: GridTileProps[], queues: TileQueues = createTileQueues()) {
  const wrap = (children: ReactNode) => <TileQueuesContext.Provider value={queues}>{children}</TileQueuesContext.Provider>;
  const view = render(wrap(tiles.map((p) => <GridTile key={p.item.id} {...p} />)));
  const rerender = (next: GridTileProps[]) => view.rerender(wrap(next.map((p) => <GridTile key={p.item.id} {...p} />)));
  const img = (id: string) => view.container.querySelector<HTMLImageElement>(`[data-tile-id="${id}"] img`);
  const tile = (id: string) => view.container.querySelector<HTMLElement>(`[data-tile-id="${id}"]`)!;
  return { ...view, rerender, img, tile, queues };
}

/** A shrinker whose jobs the test answers: each made copy is "blob:small-N". */
function fakeShrinker() {
  const jobs: { resolve: (url: string) => void; reject: (error: unknown) => void }[] = [];
  const requests: ShrinkRequest[] = [];
  const released: string[] = [];
  const shrinker: PictureShrinker = {
    shrink(request) {
      requests.push(request);
      const result = new Promise<string>((resolve, reject) => jobs.push({ resolve, reject }));
      return { result, cancel: () => {} };
    },
    release: (url) => void released.push(url),
  };
  return Object.assign(shrinker, {
    requests,
    released,
    answer: (n: number) => jobs[n].resolve(`blob:small-${n}`),
    fail: (n: number) => jobs[n].reject(new Error('status 404')),
  });
}

describe('picture tiles', () => {
  it('request nothing while the grid scrolls fast, and their picture once it slows', () => {
    const item = fullItem('ab', { modified_at: 0 });
    const view = renderTiles([tileProps(item, { fast: true })]);
    expect(view.img('ab')).toBeNull();
    expect(view.tile('ab').querySelector('[role="status"]')).toBeNull();
    view.rerender([tileProps(item, { fast: false })]);
    expect(view.img('ab')!.getAttribute('src')).toBe('http://lor-asset.localhost/?id=ab');
    expect(view.tile('ab').querySelector('[role="status"]')).not.toBeNull();
  });

  it.each<[string, 'sync' | 'async', Partial<GalleryItem>]>([
    ['a generator-sized picture', 'sync', { width: 1024, height: 1536 }],
    ['a picture of 2048 × 2048', 'sync', { width: 2048, height: 2048 }],
    ['a picture of unknown size', 'async', { width: null, height: null }],
    ['a grid record before its details', 'async', { details_loaded: false, width: 16384, height: 16384 }],
  ])('decode %s with decoding="%s", asking for no small copy', (_, decoding, fields) => {
    const shrinker = fakeShrinker();
    const view = renderTiles([tileProps(fullItem('ab', fields))], createTileQueues(undefined, shrinker));
    expect(view.img('ab')!.getAttribute('src')).toBe('http://lor-asset.localhost/?id=ab&m=1700000000');
    expect(view.img('ab')!.getAttribute('decoding')).toBe(decoding);
    expect(shrinker.requests).toEqual([]);
  });

  it.each([
    ['one column larger than 2048 × 2048', 2049, 2048, { width: 768, height: 768 }],
    ['an upscale of 16384 × 16384', 16384, 16384, { width: 768, height: 768 }],
    ['a tall upscale', 8192, 32768, { width: 768, height: 3072 }],
  ])('show %s from a small copy made beside the page, never from the picture itself', async (_, width, height, size) => {
    const shrinker = fakeShrinker();
    const view = renderTiles([tileProps(fullItem('ab', { width, height }))], createTileQueues(undefined, shrinker));
    expect(view.img('ab')).toBeNull();
    expect(view.tile('ab').querySelector('[role="status"]')).not.toBeNull();
    expect(shrinker.requests).toEqual([{ url: 'http://lor-asset.localhost/?id=ab&m=1700000000', ...size }]);
    await act(async () => shrinker.answer(0));
    expect(view.img('ab')!.getAttribute('src')).toBe('blob:small-0');
    expect(view.img('ab')!.getAttribute('decoding')).toBe('sync');
    view.unmount();
    expect(shrinker.released).toEqual(['blob:small-0']);
  });

  it('retry a small copy that cannot be made as a failed load, then show the error card', async () => {
    const shrinker = fakeShrinker();
    const view = renderTiles(
      [tileProps(fullItem('ab', { width: 16384, height: 16384, modified_at: 0 }))],
      createTileQueues(undefined, shrinker),
    );
    for (const [n, wait] of [
      [0, 350],
      [1, 700],
    ]) {
      await act(async () => shrinker.fail(n));
      act(() => {
        vi.advanceTimersByTime(wait);
      });
    }
    await act(async () => shrinker.fail(2));
    expect(shrinker.requests.map((r) => r.url)).toEqual([
      'http://lor-asset.localhost/?id=ab',
      'http://lor-asset.localhost/?id=ab&retry=1',
      'http://lor-asset.localhost/?id=ab&retry=2',
    ]);
    expect(view.img('ab')).toBeNull();
    expect(view.tile('ab').textContent).toContain('ab.png');
  });

  it('decode an archive cover, the back end’s thumbnail, in the frame that draws it', () => {
    const archive = fullItem('zz', { media_type: 'archive', archive_cover_type: 'image', item_count: 1, width: null, height: null });
    const view = renderTiles([tileProps(archive)]);
    expect(view.img('zz')!.getAttribute('decoding')).toBe('sync');
  });

  it('retry twice with retry 1 and 2 in the URL, then show the error card', () => {
    const view = renderTiles([tileProps(fullItem('ab', { modified_at: 0, file_name: 'broken.png' }))]);
    const sources = [view.img('ab')!.getAttribute('src')];
    for (const wait of [350, 700]) {
      fireEvent.error(view.img('ab')!);
      act(() => {
        vi.advanceTimersByTime(wait);
      });
      sources.push(view.img('ab')!.getAttribute('src'));
    }
    expect(sources).toEqual([
      'http://lor-asset.localhost/?id=ab',
      'http://lor-asset.localhost/?id=ab&retry=1',
      'http://lor-asset.localhost/?id=ab&retry=2',
    ]);
    expect(view.tile('ab').querySelector('[data-card]')).toBeNull();
    fireEvent.error(view.img('ab')!);
    expect(view.tile('ab').querySelector('[data-card]')!.textContent).toBe('broken.png');
    expect(view.img('ab')).toBeNull();
    expect(view.tile('ab').querySelector('[role="status"]')).toBeNull();
  });

  it('keep a loaded picture mounted while scrolling fast', () => {
    const item = fullItem('ab');
    const view = renderTiles([tileProps(item)]);
    fireEvent.load(view.img('ab')!);
    view.rerender([tileProps(item, { fast: true })]);
    expect(view.img('ab')).not.toBeNull();
    expect(view.tile('ab').querySelector('[role="status"]')).toBeNull();
  });

  it('let go of their picture when the grid drops them, and keep it while they stay', () => {
    const near = fullItem('ab', { modified_at: 0 });
    const far = fullItem('cd', { modified_at: 0 });
    const view = renderTiles([tileProps(near), tileProps(far)]);
    const kept = view.img('ab')!;
    const dropped = view.img('cd')!;
    fireEvent.load(kept);
    fireEvent.load(dropped);
    view.rerender([tileProps(near)]);
    expect(dropped.isConnected).toBe(false);
    expect(dropped.getAttribute('src')).toBeNull();
    expect(view.img('ab')).toBe(kept);
    expect(kept.getAttribute('src')).toBe('http://lor-asset.localhost/?id=ab');
  });
});

describe('video tiles', () => {
  function stubMedia() {
    const played: string[] = [];
    vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (this: HTMLMediaElement) {
      played.push(this.closest('[data-tile-id]')!.getAttribute('data-tile-id')!);
      return Promise.resolve();
    });
    const paused = vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {});
    vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(() => {});
    return { played, paused };
  }
  const video = (id: string) => fullItem(id, { media_type: 'video', extension: 'mp4', modified_at: 0 });
  const videoOf = (view: ReturnType<typeof renderTiles>, id: string) => view.tile(id).querySelector('video');

  it('start one after another once they have data, and only while the window has focus', async () => {
    const { played, paused } = stubMedia();
    const view = renderTiles([tileProps(video('v1')), tileProps(video('v2'))]);
    expect(videoOf(view, 'v1')!.muted).toBe(true);
    fireEvent.loadedData(videoOf(view, 'v1')!);
    fireEvent.loadedData(videoOf(view, 'v2')!);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(played).toEqual(['v1']);
    await act(() => vi.advanceTimersByTimeAsync(60));
    expect(played).toEqual(['v1', 'v2']);
    paused.mockClear();
    view.rerender([tileProps(video('v1'), { windowFocused: false }), tileProps(video('v2'), { windowFocused: false })]);
    expect(paused).toHaveBeenCalledTimes(2);
  });

  it('play only while a tenth of them is in view, watched by an observer that picture tiles do without', async () => {
    const { played } = stubMedia();
    const observed: { id: string | null; report: (ratio: number) => void }[] = [];
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(private readonly callback: IntersectionObserverCallback) {}
        observe(element: Element) {
          const entry = (ratio: number) => ({ isIntersecting: ratio > 0, intersectionRatio: ratio }) as IntersectionObserverEntry;
          observed.push({
            id: element.getAttribute('data-tile-id'),
            report: (ratio) => this.callback([entry(ratio)], this as unknown as IntersectionObserver),
          });
        }
        disconnect() {}
      },
    );
    const view = renderTiles([tileProps(fullItem('p')), tileProps(video('v'))]);
    expect(observed.map((o) => o.id)).toEqual(['v']);
    fireEvent.loadedData(videoOf(view, 'v')!);
    const playedAfter = async (ratio: number) => {
      act(() => observed[0].report(ratio));
      await act(() => vi.advanceTimersByTimeAsync(100));
      return [...played];
    };
    expect(await playedAfter(0.05)).toEqual([]);
    expect(await playedAfter(0.5)).toEqual(['v']);
  });

  it('retry four times 3000 ms apart, then cannot play', () => {
    stubMedia();
    const view = renderTiles([tileProps(video('v'))]);
    const sources = [videoOf(view, 'v')!.getAttribute('src')];
    for (let n = 0; n < 4; n++) {
      fireEvent.error(videoOf(view, 'v')!);
      act(() => {
        vi.advanceTimersByTime(2999);
      });
      expect(videoOf(view, 'v')!.getAttribute('src')).toBe(sources.at(-1));
      act(() => {
        vi.advanceTimersByTime(1);
      });
      sources.push(videoOf(view, 'v')!.getAttribute('src'));
    }
    expect(sources.at(-1)).toBe('http://lor-asset.localhost/?id=v&retry=4');
    fireEvent.error(videoOf(view, 'v')!);
    expect(videoOf(view, 'v')).toBeNull();
    expect(view.tile('v').querySelector('[data-card]')!.textContent).toContain('再生できません');
  });
});

describe('archive tiles', () => {
  const archive = (id: string, extra: Partial<GalleryItem> = {}) =>
    fullItem(id, { media_type: 'archive', extension: 'zip', modified_at: 0, archive_cover_type: 'image', item_count: 3, ...extra });

  it('load their covers one at a time', () => {
    const view = renderTiles([tileProps(archive('z1')), tileProps(archive('z2'))]);
    expect(view.img('z1')!.getAttribute('src')).toBe('http://archive-asset.localhost/?id=z1&cover=1');
    expect(view.img('z2')).toBeNull();
    fireEvent.load(view.img('z1')!);
    act(() => {
      vi.advanceTimersByTime(10);
    });
    expect(view.img('z2')!.getAttribute('src')).toBe('http://archive-asset.localhost/?id=z2&cover=1');
  });

  it.each<[string, () => Promise<unknown>, string[]]>([
    ['three pictures listed: the second and third', async () => ['001.png', '002.png', '003.png'], ['1', '2']],
    ['one picture and a text file (two entries): none', async () => ['001.png'], []],
    ['two pictures: the second', async () => ['001.png', '002.png'], ['1']],
    ['a broken archive, whose listing fails: none', () => Promise.reject('Invalid zip archive'), []],
  ])('stack only the covers beyond the first that their listing names, once the first has loaded: %s', async (_, listing, stacked) => {
    const listed: string[] = [];
    const queues = createTileQueues((id) => (listed.push(id), listing()));
    const view = renderTiles([tileProps(archive('z3', { item_count: 2 }))], queues);
    const sources = () => [...view.tile('z3').querySelectorAll('img')].map((i) => i.getAttribute('src'));
    expect(listed).toEqual([]);
    fireEvent.load(view.img('z3')!);
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(listed).toEqual(['z3']);
    expect(sources()).toEqual([
      'http://archive-asset.localhost/?id=z3&cover=1',
      ...stacked.map((index) => `http://archive-asset.localhost/?id=z3&cover=1&index=${index}`),
    ]);
  });

  it('ask an archive for its listing once per version, and stack nothing for one entry', async () => {
    const listed: string[] = [];
    const queues = createTileQueues(async (id) => (listed.push(id), ['a.png', 'b.png', 'c.png']));
    const view = renderTiles([tileProps(archive('z3')), tileProps(archive('z1', { item_count: 1 }))], queues);
    fireEvent.load(view.img('z3')!);
    await act(() => vi.advanceTimersByTimeAsync(10));
    fireEvent.load(view.img('z1')!);
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(view.tile('z1').querySelectorAll('img')).toHaveLength(1);
    view.unmount();
    const again = renderTiles([tileProps(archive('z3'))], queues);
    fireEvent.load(again.img('z3')!);
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(again.tile('z3').querySelectorAll('img')).toHaveLength(3);
    expect(listed).toEqual(['z3']);
    const changed = renderTiles([tileProps(archive('z3', { modified_at: 99 }))], queues);
    fireEvent.load(changed.img('z3')!);
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(listed).toEqual(['z3', 'z3']);
  });

  it('with no entries show NO MEDIA and ask for no cover', () => {
    const view = renderTiles([tileProps(archive('z0', { item_count: 0 }))]);
    expect(view.img('z0')).toBeNull();
    expect(view.tile('z0').textContent).toContain('NO MEDIA');
    expect(view.tile('z0').querySelector('[data-badge="archive"]')!.getAttribute('title')).toBe('圧縮アーカイブ');
  });
});

describe('after the media bases change (a back end started anew)', () => {
  afterEach(() => setMediaBases(FALLBACK_BASES));
  const NEW_BASES = { lorAsset: 'http://127.0.0.1:5001/t2/lor-asset/', archiveAsset: 'http://127.0.0.1:5001/t2/archive-asset/' };
  const mediaOf = (view: ReturnType<typeof renderTiles>, id: string) => view.tile(id).querySelector<HTMLElement>('img, video');

  it.each([
    { kind: 'picture', item: fullItem('p', { modified_at: 0 }), tries: 3, src: `${NEW_BASES.lorAsset}?id=p` },
    {
      kind: 'video',
      item: fullItem('v', { media_type: 'video', extension: 'mp4', modified_at: 0 }),
      tries: 5,
      src: `${NEW_BASES.lorAsset}?id=v`,
    },
    {
      kind: 'archive cover',
      item: fullItem('z', { media_type: 'archive', extension: 'zip', modified_at: 0, archive_cover_type: 'image', item_count: 3 }),
      tries: 3,
      src: `${NEW_BASES.archiveAsset}?id=z&cover=1`,
    },
  ])('a $kind tile that failed loads again under the new ones', ({ item, tries, src }) => {
    vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(() => {});
    const view = renderTiles([tileProps(item)]);
    for (let n = 0; n < tries; n++) {
      fireEvent.error(mediaOf(view, item.id)!);
      act(() => {
        vi.advanceTimersByTime(3000);
      });
    }
    expect(mediaOf(view, item.id)).toBeNull();
    expect(view.tile(item.id).querySelector('[data-card]')).not.toBeNull();
    act(() => setMediaBases(NEW_BASES));
    act(() => {
      vi.advanceTimersByTime(0);
    });
    expect(mediaOf(view, item.id)!.getAttribute('src')).toBe(src);
    expect(view.tile(item.id).querySelector('[role="status"]')).not.toBeNull();
    // A fresh set of tries under the new bases.
    fireEvent.error(mediaOf(view, item.id)!);
    act(() => {
      vi.advanceTimersByTime(3000);
    });
    expect(mediaOf(view, item.id)!.getAttribute('src')).toBe(`${src}&retry=1`);
  });

  it('a loaded picture stays as it is, and bases set again unchanged reload nothing', () => {
    const view = renderTiles([tileProps(fullItem('ok', { modified_at: 0 })), tileProps(fullItem('bad', { modified_at: 0 }))]);
    fireEvent.load(view.img('ok')!);
    const loaded = view.img('ok');
    for (let n = 0; n < 3; n++) {
      fireEvent.error(view.img('bad')!);
      act(() => {
        vi.advanceTimersByTime(700);
      });
    }
    act(() => setMediaBases(FALLBACK_BASES));
    expect(view.img('bad')).toBeNull();
    act(() => setMediaBases(NEW_BASES));
    expect(view.img('ok')).toBe(loaded);
    expect(view.tile('ok').querySelector('[role="status"]')).toBeNull();
    expect(view.img('bad')).not.toBeNull();
  });
});

describe('badges and footer', () => {
  it('a placeholder shows a dash for its size; a temporary favourite shows no favourite badge', () => {
    const view = renderTiles([
      tileProps(placeholder('p', { file_name: 'P' })),
      tileProps(fullItem('t', { is_temp: true, is_favorite: true, has_metadata: 3, file_size: 3 * 1024 * 1024 })),
    ]);
    const footer = (id: string) => view.tile(id).querySelector('[data-footer]')?.textContent ?? null;
    fireEvent.mouseEnter(view.tile('p'));
    expect(footer('p')).toBe('P—');
    const badges = [...view.tile('t').querySelectorAll('[data-badge]')].map((b) => [b.getAttribute('data-badge'), b.getAttribute('title')]);
    expect(badges).toEqual([
      ['temp', '一時プレビュー（DB未登録）'],
      ['metadata', null],
    ]);
    fireEvent.mouseEnter(view.tile('t'));
    expect(footer('t')).toBe('t.png3.0 MB• 640×480');
  });

  it('show their footer only while the pointer is over them', () => {
    const view = renderTiles([tileProps(fullItem('h', { file_size: 1024 * 1024 }))]);
    const footer = () => view.tile('h').querySelector('[data-footer]')?.textContent ?? null;
    expect(footer()).toBeNull();
    fireEvent.mouseEnter(view.tile('h'));
    expect(footer()).toBe('h.png1.0 MB• 640×480');
    fireEvent.mouseLeave(view.tile('h'));
    expect(footer()).toBeNull();
  });

  it('audio and text files are cards with their extension', () => {
    const view = renderTiles([tileProps(fullItem('s', { media_type: 'audio', extension: 'flac', file_name: 'song.flac' }))]);
    expect(view.img('s')).toBeNull();
    expect(view.tile('s').textContent).toContain('song.flac');
    expect(view.tile('s').textContent).toContain('FLAC');
  });
});

describe('pointer', () => {
  it('a drag beyond 6 px starts once and swallows the click that follows', () => {
    const props = tileProps(fullItem('d'));
    const view = renderTiles([props]);
    const tile = view.tile('d');
    fireEvent.pointerDown(tile, { button: 0, clientX: 10, clientY: 10 });
    fireEvent.pointerMove(tile, { buttons: 1, clientX: 16, clientY: 16 });
    expect(props.onDragOut).not.toHaveBeenCalled();
    fireEvent.pointerMove(tile, { buttons: 1, clientX: 17, clientY: 10 });
    fireEvent.pointerMove(tile, { buttons: 1, clientX: 40, clientY: 10 });
    fireEvent.click(tile);
    expect(props.onDragOut).toHaveBeenCalledTimes(1);
    expect(props.onOpen).not.toHaveBeenCalled();
    fireEvent.click(tile);
    expect(props.onOpen).toHaveBeenCalledTimes(1);
  });

  it('a click toggles the selection in selection mode; the box toggles without opening; the menu is taken over', () => {
    const props = tileProps(fullItem('s'), { selectionMode: true });
    const view = renderTiles([props]);
    fireEvent.click(view.tile('s'));
    fireEvent.click(view.tile('s').querySelector('[data-select-box]')!);
    expect(props.onToggleSelect).toHaveBeenCalledTimes(2);
    expect(props.onOpen).not.toHaveBeenCalled();
    const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 6 });
    view.tile('s').dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);
    expect(props.onContextMenu).toHaveBeenCalledWith(props.item, 5, 6, view.tile('s'));
  });
});
