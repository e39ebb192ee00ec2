// Preloading the pictures around the reader's current spread, within a count and a memory budget, so that
// turning a page shows an already decoded picture.
import { buildMediaUrl } from '../media/mediaUrls';
import { PicturePreloader, PRELOAD_BUDGET_BYTES } from '../media/pictureRegistry';
import type { ComicPageItem, ComicSpread } from './spreads';

// The reader holds its pictures within the same memory budget as the viewer.
export { PRELOAD_BUDGET_BYTES };
export const PRELOAD_MAX_PICTURES = 24;
/** The longer side of the display copies that the archive scheme serves for JPEG entries. */
const DISPLAY_COPY_SIDE = 1920;
const UNKNOWN_SIDE = 1920;

/** Candidate spreads from two before to `ahead` after the current one, nearest first, a later one first among equals. */
export function preloadSpreadOrder(spreadCount: number, current: number, ahead: number): number[] {
  if (spreadCount === 0) return [];
  const first = Math.max(0, current - 2);
  const last = Math.min(spreadCount - 1, current + ahead);
  const order: number[] = [];
  for (let i = first; i <= last; i += 1) order.push(i);
  return order.sort((a, b) => Math.abs(a - current) - Math.abs(b - current) || b - a);
}

function isJpegEntry(item: Pick<ComicPageItem, 'archive_entry'>): boolean {
  return typeof item.archive_entry === 'string' && /\.jpe?g$/i.test(item.archive_entry);
}

/** Decoded bytes of a page: JPEG archive entries arrive as display copies of at most 1920 pixels a side. */
export function estimatedPictureBytes(item: Pick<ComicPageItem, 'width' | 'height' | 'archive_entry'>): number {
  const width = typeof item.width === 'number' && item.width > 0 ? item.width : undefined;
  const height = typeof item.height === 'number' && item.height > 0 ? item.height : undefined;
  const longer = Math.max(width ?? UNKNOWN_SIDE, height ?? UNKNOWN_SIDE);
  const side = isJpegEntry(item) ? Math.min(longer, DISPLAY_COPY_SIDE) : longer;
  const scale = Math.min(1, side / longer);
  if (width !== undefined && height !== undefined) return Math.ceil(width * scale) * Math.ceil(height * scale) * 4;
  return side * side * 4;
}

/** The URLs to hold preloaded around spread `current`, in the order they were chosen. */
export function choosePreloadUrls(spreads: readonly ComicSpread[], current: number, ahead = 3): string[] {
  const chosen: string[] = [];
  const seen = new Set<string>();
  let total = 0;
  for (const index of preloadSpreadOrder(spreads.length, current, ahead)) {
    for (const page of spreads[index].pages) {
      if (page.item.media_type === 'video') continue;
      const url = buildMediaUrl(page.item);
      if (url === '' || seen.has(url)) continue;
      const bytes = estimatedPictureBytes(page.item);
      // A picture over the budget is passed over: a later, smaller one may still fit.
      if (chosen.length >= PRELOAD_MAX_PICTURES || total + bytes > PRELOAD_BUDGET_BYTES) continue;
      seen.add(url);
      chosen.push(url);
      total += bytes;
    }
  }
  return chosen;
}

/** What the reader's preloading hands its pictures to: the page's preloader of decoded pictures. */
export interface PictureHolder {
  want(urls: readonly string[]): void;
  hold(): void;
  releaseAll(): void;
  urls(): string[];
}

/** The reader's preloaded pictures, kept in step with its current spread. */
export class SpreadPreloader {
  constructor(private readonly pictures: PictureHolder = new PicturePreloader()) {}

  /** Keeps the preloaded pictures in step with the current spread; no spreads release them all. */
  preloadAroundSpread(spreads: readonly ComicSpread[], current: number, ahead = 3): void {
    this.pictures.want(choosePreloadUrls(spreads, current, ahead));
  }

  /** Turns are on their way: no more pictures start until the next `preloadAroundSpread`. */
  hold(): void {
    this.pictures.hold();
  }

  releaseAll(): void {
    this.pictures.releaseAll();
  }

  preloadedUrls(): string[] {
    return this.pictures.urls();
  }
}
