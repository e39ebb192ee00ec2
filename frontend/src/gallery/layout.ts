// The grid's three layouts: square Tile cells, Masonry columns and River's justified rows; a pure function
// of the items, the layout, the cell range and the width.
import type { GalleryItem } from '../media/types';

export type LayoutMode = 'Tile' | 'Masonry' | 'River';

export interface CellRange {
  min: number;
  max: number;
}

export const CELL_RANGES: Record<string, CellRange> = {
  small: { min: 120, max: 240 },
  medium: { min: 180, max: 320 },
  large: { min: 260, max: 460 },
};

export const GAP = 10;
const MAX_COLUMNS = 16;
const RIVER_MAX_ROW_ITEMS = 8;

export function cellRangeOf(gridSize: string | undefined): CellRange {
  return CELL_RANGES[gridSize ?? ''] ?? CELL_RANGES.medium;
}

export function layoutModeOf(mode: string | undefined): LayoutMode {
  return mode === 'Masonry' || mode === 'River' ? mode : 'Tile';
}

export interface LayoutRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface GridLayout {
  rects: LayoutRect[];
  totalHeight: number;
}

export const EMPTY_LAYOUT: GridLayout = { rects: [], totalHeight: 0 };

/** Width over height: square for audio, text and archives without a size, else from the id when unknown. */
export function itemAspect(item: Pick<GalleryItem, 'id' | 'media_type' | 'width' | 'height'>): number {
  const { width, height } = item;
  const sized = typeof width === 'number' && typeof height === 'number' && width > 0 && height > 0;
  if (item.media_type === 'audio' || item.media_type === 'text') return 1;
  if (sized) return width / height;
  if (item.media_type === 'archive') return 1;
  let h = 0;
  for (let i = 0; i < item.id.length; i++) h = (Math.imul(h, 31) + item.id.charCodeAt(i)) | 0;
  return 0.65 + ((Math.abs(h) % 1000) / 1000) * 1.15;
}

/** Columns for a width: the largest cell within the range, else the fewest columns whose cell fits under it. */
export function columnCount(width: number, range: CellRange): number {
  let best = 0;
  let bestCell = -Infinity;
  for (let n = 1; n <= MAX_COLUMNS; n++) {
    const free = width - GAP * (n + 1);
    if (free <= 0) continue;
    const cell = free / n;
    if (cell >= range.min && cell <= range.max && cell > bestCell) {
      best = n;
      bestCell = cell;
    }
  }
  if (best > 0) return best;
  for (let n = 1; n <= MAX_COLUMNS; n++) {
    const free = width - GAP * (n + 1);
    if (free > 0 && free / n <= range.max) return n;
  }
  return 1;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

function tileLayout(count: number, width: number, range: CellRange): GridLayout {
  const n = columnCount(width, range);
  const cell = clamp((width - GAP * (n + 1)) / n, range.min, range.max);
  const rects: LayoutRect[] = new Array(count);
  for (let i = 0; i < count; i++) {
    rects[i] = { x: GAP + (i % n) * (cell + GAP), y: GAP + Math.floor(i / n) * (cell + GAP), width: cell, height: cell };
  }
  return { rects, totalHeight: GAP + Math.ceil(count / n) * (cell + GAP) };
}

function masonryLayout(items: readonly GalleryItem[], width: number, range: CellRange): GridLayout {
  const n = columnCount(width, range);
  const column = clamp((width - GAP * (n + 1)) / n, range.min, range.max);
  const heights = new Array<number>(n).fill(GAP);
  const rects: LayoutRect[] = new Array(items.length);
  for (let i = 0; i < items.length; i++) {
    let shortest = 0;
    for (let c = 1; c < n; c++) if (heights[c] < heights[shortest]) shortest = c;
    const height = column / clamp(itemAspect(items[i]), 0.4, 2.5);
    rects[i] = { x: GAP + shortest * (column + GAP), y: heights[shortest], width: column, height };
    heights[shortest] += height + GAP;
  }
  return { rects, totalHeight: Math.max(...heights) + GAP };
}

/** River's target row height for a cell range. */
export function riverTargetHeight(range: CellRange): number {
  return Math.min(range.max * 0.8, Math.max(range.min * 0.9, (range.min + range.max) / 2));
}

function riverLayout(items: readonly GalleryItem[], width: number, range: CellRange): GridLayout {
  const target = riverTargetHeight(range);
  const aspects = items.map(itemAspect);
  const rects: LayoutRect[] = new Array(items.length);
  let y = GAP;
  let start = 0;
  while (start < items.length) {
    let sum = 0;
    let end = start;
    while (end < items.length) {
      sum += aspects[end];
      end++;
      const k = end - start;
      if ((width - GAP * (k + 1)) / sum <= target * 1.15 || k >= RIVER_MAX_ROW_ITEMS) break;
    }
    let height = (width - GAP * (end - start + 1)) / sum;
    if (end === items.length && height > target * 1.35) height = target;
    else height = clamp(height, range.min * 0.6, range.max * 1.5);
    let x = GAP;
    for (let i = start; i < end; i++) {
      const w = Math.round(height * aspects[i]);
      rects[i] = { x, y, width: w, height };
      x += w + GAP;
    }
    y += height + GAP;
    start = end;
  }
  return { rects, totalHeight: y };
}

export function computeLayout(items: readonly GalleryItem[], mode: LayoutMode, range: CellRange, containerWidth: number): GridLayout {
  if (items.length === 0 || !(containerWidth > 0)) return EMPTY_LAYOUT;
  const width = Math.max(100, containerWidth);
  if (mode === 'Masonry') return masonryLayout(items, width, range);
  if (mode === 'River') return riverLayout(items, width, range);
  return tileLayout(items.length, width, range);
}
