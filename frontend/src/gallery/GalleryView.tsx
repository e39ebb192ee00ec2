// The grid: one scroll container, the layout of the window's items, tiles mounted only near the viewport,
// jumps to the window's target, the anchor that keeps the view in place, and window shifts near its ends.
import { memo, useCallback, useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { useElementSize } from '../common/useElementSize';
import type { AnalysisNudge } from './analysisNudge';
import type { ItemDetailCache } from '../media/detailCache';
import { GridTile, tileIdentity, type GridTileProps } from './GridTile';
import { computeLayout, type CellRange, type LayoutMode } from './layout';
import { ScrollSpeed } from './scrollSpeed';
import { TimelineScrubber } from './TimelineScrubber';
import type { ReadingProgress } from './tileModel';
import type { GalleryItem } from '../media/types';
import { FAST_MARGIN, jumpScrollTop, MARGIN, mountNow, ShiftTrigger, visibleSlice, withIndex } from './virtualWindow';
import type { CatalogWindowState, ShiftDirection, WindowAnchor } from './windowClient';

export const INITIAL_SIZE = { width: 800, height: 600 };

type TileCallbacks = Pick<GridTileProps, 'onOpen' | 'onToggleSelect' | 'onContextMenu' | 'onDragOut'>;

export interface GalleryViewProps extends TileCallbacks {
  items: GalleryItem[];
  window: CatalogWindowState;
  /** Shifts are only wired when the window comes from the catalog. */
  catalogMode: boolean;
  layoutMode: LayoutMode;
  cellRange: CellRange;
  cache: ItemDetailCache;
  nudge: AnalysisNudge;
  selection: ReadonlySet<string>;
  viewerOpen: boolean;
  windowFocused: boolean;
  onAnchor: (anchor: WindowAnchor) => void;
  onShift: (direction: ShiftDirection) => void;
  /** The sort of the items, for the scroll rail's marks and labels. */
  sortBy?: string;
  /** Jumps the catalog window (a result larger than the window); absent in local mode. */
  onJumpToRatio?: (ratio: number) => void;
  /** The items whose tiles overlap the viewport, whenever that set changes. */
  onVisibleItems?: (items: GalleryItem[]) => void;
  /**
   * The user scrolls the grid (the context menu closes on it). Scrolls the page makes itself, a jump landing
   * or a refresh keeping the place, are not the user's and do not count.
   */
  onUserScroll?: () => void;
  /** Reading progress by history key, for the archives' tiles. */
  readingHistory?: ReadonlyMap<string, ReadingProgress>;
}

function useContainerSize(ref: React.RefObject<HTMLElement | null>) {
  return useElementSize(ref, INITIAL_SIZE);
}

/**
 * The tile callbacks of the latest render behind functions that never change, so that a render of the page
 * around the grid (which makes its callbacks anew) leaves the mounted tiles alone.
 */
function useStableTileCallbacks(props: TileCallbacks): TileCallbacks {
  const latest = useRef(props);
  useLayoutEffect(() => {
    latest.current = props;
  });
  return useMemo(
    () => ({
      onOpen: (item) => latest.current.onOpen?.(item),
      onToggleSelect: (item) => latest.current.onToggleSelect(item),
      onContextMenu: (item, x, y, element) => latest.current.onContextMenu?.(item, x, y, element),
      onDragOut: (item) => latest.current.onDragOut(item),
    }),
    [],
  );
}

function visibleKey(items: readonly GalleryItem[]): string {
  let key = '';
  for (const item of items) key += `${item.id}:${item.has_metadata}:${item.metadata ? 1 : 0}:${item.details_loaded === false ? 0 : 1},`;
  return key;
}

// Memoised: the page root renders again for what lies over the grid (each step of the viewer), which the
// grid beneath has no part in.
export const GalleryView = memo(function GalleryView(props: GalleryViewProps) {
  const { items, window: win, catalogMode, layoutMode, cellRange, cache, nudge, selection } = props;
  const container = useRef<HTMLDivElement>(null);
  const size = useContainerSize(container);
  const [scrollTop, setScrollTop] = useState(0);
  const knownTop = useRef(0);
  const [speed] = useState(() => new ScrollSpeed());
  const scrollingFast = useSyncExternalStore(speed.subscribe, speed.isFast);
  const [railDragged, setRailDragged] = useState(false);
  // A dragged rail moves the view as fast as any fling.
  const fast = scrollingFast || railDragged;
  useEffect(() => () => speed.dispose(), [speed]);
  useSyncExternalStore(cache.subscribe, cache.version);
  const handledJump = useRef<number | null>(null);
  const [shifts] = useState(() => new ShiftTrigger());
  const tileCallbacks = useStableTileCallbacks(props);

  const layout = useMemo(() => computeLayout(items, layoutMode, cellRange, size.width), [items, layoutMode, cellRange, size.width]);
  const jump = win.jumpTarget;
  const jumpPending = jump !== null && jump.timestamp !== handledJump.current;
  // A new window renders its tiles where its jump will put the view: rendered at the old scroll position
  // first, it would mount a screenful of tiles from the wrong place, lay them out (the jump's scroll forces
  // that layout) and replace them all again in the next render.
  const jumpTop = useMemo(
    () =>
      jumpPending
        ? jumpScrollTop(
            layout,
            items.map((item) => item.id),
            jump,
            size.height,
          )
        : null,
    [jumpPending, jump, layout, items, size.height],
  );
  const viewTop = jumpTop ?? scrollTop;
  const slice = useMemo(
    () => visibleSlice(layout, { scrollTop: viewTop, height: size.height }, fast ? FAST_MARGIN : MARGIN),
    [layout, viewTop, size.height, fast],
  );
  const visible = slice.indices.map((i) => cache.resolveItem(items[i]));
  const key = visibleKey(visible);
  // The tiles near the screen mount with the render that moved the view; the rest of the margin comes with a
  // deferred render of the same slice, which a newer step of the view replaces before it is drawn.
  const sliced = useMemo(() => ({ layout, indices: slice.indices }), [layout, slice]);
  const settled = useDeferredValue(sliced);
  // The tile that holds the keyboard's focus stays mounted wherever the view goes: unmounted, it would
  // drop the focus to the page.
  const [focusedId, setFocusedId] = useState<string | null>(null);
  const focusedIndex = useMemo(() => (focusedId === null ? -1 : items.findIndex((item) => item.id === focusedId)), [items, focusedId]);
  const mounted = useMemo(
    () =>
      withIndex(
        mountNow(
          slice.indices,
          layout.rects,
          { scrollTop: viewTop, height: size.height },
          settled.layout === layout ? settled.indices : [],
        ),
        focusedIndex < layout.rects.length ? focusedIndex : -1,
      ),
    [slice, layout, viewTop, size.height, settled, focusedIndex],
  );
  const onFocus = useCallback((event: React.FocusEvent) => {
    setFocusedId(event.target.closest('[data-tile-id]')?.getAttribute('data-tile-id') ?? null);
  }, []);
  const onBlur = useCallback((event: React.FocusEvent) => {
    if (!(event.relatedTarget instanceof Node && event.currentTarget.contains(event.relatedTarget))) setFocusedId(null);
  }, []);

  const { onVisibleItems } = props;
  const onScreen = visible.filter((_, n) => {
    const r = layout.rects[slice.indices[n]];
    return r.y + r.height > viewTop && r.y < viewTop + size.height;
  });
  const onScreenKey = visibleKey(onScreen);
  useEffect(() => {
    onVisibleItems?.(onScreen);
    // The key names the set on screen; the list itself is new on every render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [onScreenKey, onVisibleItems]);

  useEffect(() => {
    void cache.requestDetails(visible);
    nudge.visibleChanged(visible, fast);
    // The key names the visible set; the list itself is new on every render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, fast, cache, nudge]);
  useEffect(() => () => nudge.cancel(), [nudge]);

  useLayoutEffect(() => {
    const element = container.current;
    if (!element || !jump || jumpTop === null || jump.timestamp === handledJump.current) return;
    handledJump.current = jump.timestamp;
    element.scrollTop = jumpTop;
    knownTop.current = element.scrollTop;
    setScrollTop(element.scrollTop);
  }, [jump, jumpTop]);

  const { onAnchor, onShift } = props;
  useEffect(() => {
    const element = container.current;
    const disabled = win.isCatalogLoading || props.viewerOpen || railDragged;
    if (!element || disabled || jumpPending || slice.firstVisible < 0) return;
    // A scroll event since this render brings a newer render of its own. The position is the one the last
    // event gave: reading the element's would lay out the tiles this render just mounted, and the frame lays
    // them out again after the deferred ones arrive.
    if (Math.abs(scrollTop - knownTop.current) > 1) return;
    const first = slice.firstVisible;
    onAnchor({ id: items[first].id, viewportY: layout.rects[first].y - scrollTop });
    if (!catalogMode) return;
    const direction = shifts.decide(first, items.length, win.windowOffset, win.totalCatalogCount);
    if (direction) onShift(direction);
  });

  const onScroll = useCallback(
    (event: React.UIEvent<HTMLDivElement>) => {
      const top = event.currentTarget.scrollTop;
      knownTop.current = top;
      speed.scroll(top, event.timeStamp);
      setScrollTop(top);
    },
    [speed],
  );
  const { onUserScroll } = props;
  // With a menu open every other way of scrolling (a press on the rail, a touch, a key in the grid) begins
  // with a press outside the menu or a key the menu takes, so the wheel is the scroll the user makes.
  const onWheel = useCallback(
    (event: React.WheelEvent<HTMLDivElement>) => {
      speed.wheel(event.timeStamp);
      onUserScroll?.();
    },
    [speed, onUserScroll],
  );

  const windowed = catalogMode && win.totalCatalogCount > 2000;
  const hasPrev = windowed && win.windowOffset > 0;
  const hasNext = windowed && win.windowOffset + win.items.length < win.totalCatalogCount;
  const selectionMode = selection.size > 0;

  return (
    <div className="absolute inset-0">
      <div
        ref={container}
        data-testid="gallery-grid"
        onScroll={onScroll}
        onFocus={onFocus}
        onBlur={onBlur}
        onWheel={onWheel}
        // The rail at the right edge stands in for the browser's scroll bar.
        className="absolute inset-y-0 right-9 left-0 overflow-x-hidden overflow-y-auto [scrollbar-width:none] [&::-webkit-scrollbar]:hidden"
      >
        <div className="relative" style={{ height: layout.totalHeight }}>
          {mounted.map((index) => {
            const item = cache.resolveItem(items[index]);
            return (
              <GridTile
                key={tileIdentity(item)}
                item={item}
                rect={layout.rects[index]}
                fast={fast}
                selected={selection.has(item.id)}
                selectionMode={selectionMode}
                viewerOpen={props.viewerOpen}
                windowFocused={props.windowFocused}
                onOpen={tileCallbacks.onOpen}
                onToggleSelect={tileCallbacks.onToggleSelect}
                onContextMenu={tileCallbacks.onContextMenu}
                onDragOut={tileCallbacks.onDragOut}
                history={item.history_key ? props.readingHistory?.get(item.history_key) : undefined}
              />
            );
          })}
          {hasPrev && (
            <ShiftButton top={12} onClick={() => onShift('prev')}>
              ▲ 前の範囲を読み込む
            </ShiftButton>
          )}
          {hasNext && (
            <ShiftButton top={Math.max(60, layout.totalHeight - 60)} onClick={() => onShift('next')}>
              ▼ 次の範囲を読み込む
            </ShiftButton>
          )}
        </div>
      </div>
      <TimelineScrubber
        container={container}
        items={items}
        scrollTop={scrollTop}
        contentHeight={layout.totalHeight}
        viewportHeight={size.height}
        sortBy={props.sortBy ?? 'date_desc'}
        samples={win.timelineSamples}
        marks={win.timelineMarks}
        totalCount={win.totalCatalogCount}
        windowOffset={win.windowOffset}
        visiblePosition={
          slice.firstVisible >= 0 ? railVisiblePosition(slice.firstVisible, scrollTop, layout.totalHeight, size.height, items.length) : null
        }
        loading={win.isCatalogLoading}
        onJumpToRatio={windowed ? props.onJumpToRatio : undefined}
        onDragging={setRailDragged}
      />
    </div>
  );
});

/** The position the rail reports: the top at the top, the last item at the bottom, else the first visible tile. */
function railVisiblePosition(first: number, scrollTop: number, contentHeight: number, viewportHeight: number, count: number): number {
  if (scrollTop <= 1) return 0;
  if (scrollTop + viewportHeight >= contentHeight - 1) return Math.max(0, count - 1);
  return first;
}

function ShiftButton({ top, onClick, children }: { top: number; onClick: () => void; children: React.ReactNode }) {
  return (
    <button
      type="button"
      onClick={onClick}
      style={{ top }}
      className="absolute left-1/2 z-10 -translate-x-1/2 rounded-full bg-accent px-4 py-1.5 text-sm font-medium text-white shadow-lg hover:bg-accent/90"
    >
      {children}
    </button>
  );
}
