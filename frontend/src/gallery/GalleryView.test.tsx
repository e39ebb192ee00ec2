// The grid in the page: tiles mounted near the viewport only, details asked for the visible placeholders,
// jumps, the anchor, the window shifts near the window's ends and their buttons.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AnalysisNudge } from './analysisNudge';
import { ItemDetailCache } from '../media/detailCache';
import { GalleryView, type GalleryViewProps } from './GalleryView';
import { CELL_RANGES } from './layout';
import { createTileQueues, TileQueuesContext } from './queues';
import { hexId, placeholder } from './testing';
import { tileKind } from './tileModel';
import type { CatalogWindowState } from './windowClient';

// Every render of a tile decides its kind first: the count of those calls counts the tiles' renders.
vi.mock('./tileModel', async (original) => {
  const actual = await original<typeof import('./tileModel')>();
  return { ...actual, tileKind: vi.fn(actual.tileKind) };
});

afterEach(cleanup);

// 800 × 600 until measured (jsdom lays nothing out): 3 columns of 253.33 px, rows 263.33 px apart.
const ROW = (800 - 40) / 3 + 10;

function windowOf(count: number, extra: Partial<CatalogWindowState> = {}): CatalogWindowState {
  return {
    items: Array.from({ length: count }, (_, i) => placeholder(hexId(i))),
    totalCatalogCount: count,
    windowOffset: 0,
    timelineSamples: [],
    calendarDays: [],
    timelineMarks: [],
    jumpTarget: null,
    isCatalogLoading: false,
    isInitialCatalogLoaded: true,
    ...extra,
  };
}

function renderGrid(win: CatalogWindowState, extra: Partial<GalleryViewProps> = {}) {
  const fetched: string[][] = [];
  const cache = new ItemDetailCache(async (ids) => {
    fetched.push(ids);
    return [];
  });
  const props: GalleryViewProps = {
    items: win.items,
    window: win,
    catalogMode: true,
    layoutMode: 'Tile',
    cellRange: CELL_RANGES.medium,
    cache,
    nudge: new AnalysisNudge(() => {}),
    selection: new Set(),
    viewerOpen: false,
    windowFocused: true,
    onAnchor: vi.fn(),
    onShift: vi.fn(),
    onToggleSelect: vi.fn(),
    onDragOut: vi.fn(),
    ...extra,
  };
  const view = render(
    <TileQueuesContext.Provider value={createTileQueues()}>
      <GalleryView {...props} />
    </TileQueuesContext.Provider>,
  );
  const grid = screen.getByTestId('gallery-grid');
  const scrollTo = (top: number) => {
    grid.scrollTop = top;
    fireEvent.scroll(grid);
  };
  const tiles = () => [...view.container.querySelectorAll('[data-tile-id]')].map((t) => t.getAttribute('data-tile-id'));
  return { ...view, props, grid, scrollTo, tiles, fetched };
}

describe('GalleryView', () => {
  it('mounts only the tiles near the viewport and asks for their details once', async () => {
    const { tiles, fetched, scrollTo } = renderGrid(windowOf(2000));
    expect(tiles()).toHaveLength(18);
    expect(tiles()[0]).toBe(hexId(0));
    await vi.waitFor(() => expect(fetched).toHaveLength(1));
    expect(fetched[0]).toHaveLength(18);
    scrollTo(100 * ROW);
    expect(tiles()).toContain(hexId(300));
    expect(tiles()).not.toContain(hexId(0));
  });

  it('keeps the tile that holds the focus mounted, in its place among the others, while the view scrolls away', () => {
    const { tiles, scrollTo, container } = renderGrid(windowOf(2000));
    const tile = container.querySelector<HTMLElement>(`[data-tile-id="${hexId(4)}"]`)!;
    act(() => tile.focus());
    scrollTo(100 * ROW);
    expect(tiles()[0]).toBe(hexId(4));
    expect(tiles()).toContain(hexId(300));
    expect(document.activeElement).toBe(tile);
    // Once the focus has gone elsewhere the tile leaves like any other.
    act(() => tile.blur());
    scrollTo(100 * ROW + 5);
    expect(tiles()).not.toContain(hexId(4));
  });

  it('opens a focused tile with Enter as a click does, and leaves Enter on its select box to the box', () => {
    const onOpen = vi.fn();
    const onToggleSelect = vi.fn();
    const { container } = renderGrid(windowOf(30), { onOpen, onToggleSelect });
    const tile = container.querySelector<HTMLElement>(`[data-tile-id="${hexId(2)}"]`)!;
    expect(tile.tabIndex).toBe(0);
    fireEvent.keyDown(tile, { key: 'Enter' });
    expect(onOpen).toHaveBeenCalledTimes(1);
    expect(onOpen.mock.calls[0][0].id).toBe(hexId(2));
    fireEvent.keyDown(tile.querySelector('[data-select-box]')!, { key: 'Enter' });
    expect(onOpen).toHaveBeenCalledTimes(1);
    expect(onToggleSelect).not.toHaveBeenCalled();
  });

  it('jumps once to centre the target’s tile, then reports the first visible tile as the anchor', () => {
    const jumpTarget = { index: 0, id: hexId(300), timestamp: 7 };
    const { grid, props, rerender } = renderGrid(windowOf(2000, { jumpTarget }));
    const centred = 10 + 100 * ROW - (600 - (ROW - 10)) / 2;
    expect(grid.scrollTop).toBeCloseTo(centred, 5);
    expect(props.onAnchor).toHaveBeenLastCalledWith({ id: hexId(297), viewportY: 10 + 99 * ROW - centred });
    grid.scrollTop = 0;
    rerender(
      <TileQueuesContext.Provider value={createTileQueues()}>
        <GalleryView {...props} window={{ ...props.window }} />
      </TileQueuesContext.Provider>,
    );
    expect(grid.scrollTop).toBe(0);
  });

  it('mounts a shifted window’s tiles where its jump puts the view, keeping the anchored tiles in place', () => {
    const { grid, props, rerender, container, tiles, scrollTo } = renderGrid(windowOf(2000, { totalCatalogCount: 5000 }));
    scrollTo(10 + 560 * ROW);
    const shown = tiles();
    const anchorTile = container.querySelector(`[data-tile-id="${hexId(1680)}"]`);
    expect(anchorTile).not.toBeNull();
    // The window around the anchor: item 1680 is now at position 681 of items 999..2998, in the same column.
    const next = windowOf(2000, {
      totalCatalogCount: 5000,
      windowOffset: 999,
      jumpTarget: { index: 681, id: hexId(1680), viewportY: 0, timestamp: 3 },
    });
    next.items = Array.from({ length: 2000 }, (_, i) => placeholder(hexId(999 + i)));
    const added: string[] = [];
    const removed: string[] = [];
    const observer = new MutationObserver(() => {});
    observer.observe(grid, { childList: true, subtree: true });
    rerender(
      <TileQueuesContext.Provider value={createTileQueues()}>
        <GalleryView {...props} items={next.items} window={next} />
      </TileQueuesContext.Provider>,
    );
    for (const record of observer.takeRecords()) {
      for (const node of record.addedNodes) if (node instanceof HTMLElement && node.dataset.tileId) added.push(node.dataset.tileId);
      for (const node of record.removedNodes) if (node instanceof HTMLElement && node.dataset.tileId) removed.push(node.dataset.tileId);
    }
    observer.disconnect();
    expect(grid.scrollTop).toBeCloseTo(10 + 227 * ROW, 5);
    expect(tiles()).toEqual(shown);
    expect(container.querySelector(`[data-tile-id="${hexId(1680)}"]`)).toBe(anchorTile);
    // Only the margin's tiles may come and go (they follow in a deferred render); none from elsewhere.
    expect(added.filter((id) => !shown.includes(id))).toEqual([]);
    expect(removed.filter((id) => !shown.includes(id))).toEqual([]);
    expect(added).not.toContain(hexId(1680));
  });

  // Reading the element's position after a commit lays out the tiles just mounted, before the frame would.
  it.each([
    { name: 'a scroll', reads: 1, act: (g: ReturnType<typeof renderGrid>) => g.scrollTo(40 * ROW) },
    {
      name: 'a new selection',
      reads: 0,
      act: (g: ReturnType<typeof renderGrid>) =>
        g.rerender(
          <TileQueuesContext.Provider value={createTileQueues()}>
            <GalleryView {...g.props} selection={new Set([hexId(3)])} />
          </TileQueuesContext.Provider>,
        ),
    },
    {
      name: 'details arriving',
      reads: 0,
      act: (g: ReturnType<typeof renderGrid>) =>
        act(() => g.props.cache.applyWatcherItems([{ ...g.props.items[2], details_loaded: true }])),
    },
  ])('reads the scroll position only in scroll events: $reads times for $name', ({ reads, act: change }) => {
    const grid = renderGrid(windowOf(2000, { totalCatalogCount: 5000 }));
    let top = grid.grid.scrollTop;
    let count = 0;
    Object.defineProperty(grid.grid, 'scrollTop', {
      configurable: true,
      get: () => {
        count++;
        return top;
      },
      set: (value: number) => {
        top = value;
      },
    });
    const anchors = vi.mocked(grid.props.onAnchor).mock.calls.length;
    change(grid);
    expect(count).toBe(reads);
    // The render still reported where the view stands.
    expect(vi.mocked(grid.props.onAnchor).mock.calls.length).toBeGreaterThan(anchors);
  });

  it('shifts to the next range once when scrolled into the last fifth of the window', () => {
    const { props, scrollTo } = renderGrid(windowOf(2000, { totalCatalogCount: 5000 }));
    scrollTo(500 * ROW);
    expect(props.onShift).not.toHaveBeenCalled();
    scrollTo(540 * ROW);
    scrollTo(560 * ROW);
    expect(props.onShift).toHaveBeenCalledTimes(1);
    expect(props.onShift).toHaveBeenCalledWith('next');
  });

  it('shifts nothing outside catalog mode, and nothing while loading', () => {
    const local = renderGrid(windowOf(2000, { totalCatalogCount: 5000 }), { catalogMode: false });
    local.scrollTo(560 * ROW);
    expect(local.props.onShift).not.toHaveBeenCalled();
    cleanup();
    const loading = renderGrid(windowOf(2000, { totalCatalogCount: 5000, isCatalogLoading: true }));
    loading.scrollTo(560 * ROW);
    expect(loading.props.onShift).not.toHaveBeenCalled();
    expect(loading.props.onAnchor).not.toHaveBeenCalled();
  });

  it('offers the previous and next ranges with more than 2000 results', () => {
    const { props } = renderGrid(windowOf(2000, { totalCatalogCount: 10_000, windowOffset: 4000 }));
    // At the top of a window with items before it, the grid asks for the previous range by itself.
    expect((props.onShift as ReturnType<typeof vi.fn>).mock.calls).toEqual([['prev']]);
    (props.onShift as ReturnType<typeof vi.fn>).mockClear();
    const prev = screen.getByRole('button', { name: '▲ 前の範囲を読み込む' });
    const next = screen.getByRole('button', { name: '▼ 次の範囲を読み込む' });
    expect(prev.style.top).toBe('12px');
    expect(parseFloat(next.style.top)).toBeCloseTo(10 + 667 * ROW - 60, 5);
    act(() => next.click());
    act(() => prev.click());
    expect((props.onShift as ReturnType<typeof vi.fn>).mock.calls).toEqual([['next'], ['prev']]);
  });

  it('leaves its tiles alone when the page renders it with new callbacks, which still reach the tiles', () => {
    const { props, rerender, container } = renderGrid(windowOf(2000));
    const tileRenders = () => vi.mocked(tileKind).mock.calls.length;
    const before = tileRenders();
    const next = { ...props, onOpen: vi.fn(), onToggleSelect: vi.fn(), onContextMenu: vi.fn(), onDragOut: vi.fn() };
    const again = (p: GalleryViewProps) =>
      rerender(
        <TileQueuesContext.Provider value={createTileQueues()}>
          <GalleryView {...p} />
        </TileQueuesContext.Provider>,
      );
    again(next);
    expect(tileRenders()).toBe(before);
    const tile = container.querySelector<HTMLElement>(`[data-tile-id="${hexId(4)}"]`)!;
    fireEvent.click(tile);
    fireEvent.click(tile.querySelector('[data-select-box]')!);
    tile.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    expect(next.onOpen).toHaveBeenCalledWith(props.items[4]);
    expect(next.onToggleSelect).toHaveBeenCalledWith(props.items[4]);
    expect(next.onContextMenu).toHaveBeenCalledTimes(1);
    expect(props.onToggleSelect).not.toHaveBeenCalled();
    // What a tile shows still reaches it: a new selection renders the tile it names.
    again({ ...next, selection: new Set([hexId(4)]) });
    expect(tile.getAttribute('aria-selected')).toBe('true');
  });

  it('offers no range buttons with 2000 results or fewer', () => {
    renderGrid(windowOf(2000));
    expect(screen.queryByRole('button', { name: '▼ 次の範囲を読み込む' })).toBeNull();
  });
});
