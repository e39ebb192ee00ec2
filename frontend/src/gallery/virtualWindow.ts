// Which rectangles of a layout are mounted, where the view stands in the window, when the window shifts
// and where a jump scrolls to.
import type { GridLayout, LayoutRect } from './layout';
import type { JumpTarget, ShiftDirection } from './windowClient';

export const MARGIN = 800;
export const FAST_MARGIN = 150;
const SLACK = 1200;
const BINARY_SEARCH_FROM = 200;

export interface Viewport {
  scrollTop: number;
  height: number;
}

/** The last rectangle whose top lies above `y` (rectangles in item order), or 0. */
function lastAbove(rects: readonly LayoutRect[], y: number): number {
  let low = 0;
  let high = rects.length - 1;
  let found = 0;
  while (low <= high) {
    const mid = (low + high) >>> 1;
    if (rects[mid].y < y) {
      found = mid;
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return found;
}

export interface VisibleSlice {
  /** Positions of the rectangles to mount, in item order. */
  indices: number[];
  /** The first rectangle in item order that overlaps the viewport itself, or -1. */
  firstVisible: number;
}

export function visibleSlice(layout: GridLayout, viewport: Viewport, margin: number): VisibleSlice {
  const { rects } = layout;
  const top = viewport.scrollTop - margin;
  const bottom = viewport.scrollTop + viewport.height + margin;
  const viewBottom = viewport.scrollTop + viewport.height;
  const indices: number[] = [];
  let firstVisible = -1;
  const start = rects.length > BINARY_SEARCH_FROM ? lastAbove(rects, top - SLACK) : 0;
  for (let i = start; i < rects.length; i++) {
    const r = rects[i];
    if (r.y > bottom + SLACK) break;
    if (r.y + r.height >= top && r.y <= bottom) indices.push(i);
    if (firstVisible < 0 && r.y + r.height > viewport.scrollTop && r.y < viewBottom) firstVisible = i;
  }
  return { indices, firstVisible };
}

/** The window shift a position asks for: into the first fifth with items before, or the last with items after. */
export function shiftDirection(position: number, count: number, offset: number, total: number): ShiftDirection | null {
  if (position < count * 0.2 && offset > 0) return 'prev';
  if (position > count * 0.8 && offset + count < total) return 'next';
  return null;
}

/** Asks for each (offset, direction) once; coming back into the middle of the window forgets it. */
export class ShiftTrigger {
  private last: string | null = null;

  decide(position: number, count: number, offset: number, total: number): ShiftDirection | null {
    const direction = shiftDirection(position, count, offset, total);
    if (direction === null) {
      this.last = null;
      return null;
    }
    const key = `${offset}:${direction}`;
    if (key === this.last) return null;
    this.last = key;
    return direction;
  }
}

/** The scroll position that shows a jump's item at its place on screen, or centred; null without a layout. */
export function jumpScrollTop(layout: GridLayout, ids: readonly string[], jump: JumpTarget, viewportHeight: number): number | null {
  if (layout.rects.length === 0 || ids.length === 0) return null;
  let position = jump.id !== undefined ? ids.indexOf(jump.id) : -1;
  if (position < 0) position = Math.max(0, Math.min(jump.index, ids.length - 1));
  const rect = layout.rects[position];
  const offset = jump.viewportY ?? (viewportHeight - rect.height) / 2;
  return Math.min(Math.max(rect.y - offset, 0), Math.max(0, layout.totalHeight - viewportHeight));
}

/**
 * The positions of a slice to mount now: those within the fast margin of the viewport (what the slice holds
 * while scrolling fast), and those that were mounted already (`mounted`, in item order). The rest of the
 * slice's margin follows in a render of its own, so that a step of the view does not wait for tiles it does
 * not show yet.
 */
export function mountNow(slice: readonly number[], rects: readonly LayoutRect[], viewport: Viewport, mounted: readonly number[]): number[] {
  const top = viewport.scrollTop - FAST_MARGIN;
  const bottom = viewport.scrollTop + viewport.height + FAST_MARGIN;
  const out: number[] = [];
  let m = 0;
  for (const i of slice) {
    while (m < mounted.length && mounted[m] < i) m++;
    const r = rects[i];
    if ((m < mounted.length && mounted[m] === i) || (r.y + r.height >= top && r.y <= bottom)) out.push(i);
  }
  return out;
}

/** The positions (in item order) with `index` among them, in its place; a negative index adds nothing. */
export function withIndex(positions: readonly number[], index: number): readonly number[] {
  if (index < 0) return positions;
  let at = 0;
  while (at < positions.length && positions[at] < index) at++;
  if (positions[at] === index) return positions;
  return [...positions.slice(0, at), index, ...positions.slice(at)];
}
