// What a tile shows for its item: its kind, card labels, badges, footer and reading progress, and which
// ids a drag from it carries.
import { isArchiveEntry, type GalleryItem } from '../media/types';

export type CoverKind = 'image' | 'video' | 'audio' | 'text';

export interface TileKind {
  /** What the tile draws: a picture, a video, an icon card, or nothing (skeleton). */
  kind: 'skeleton' | 'image' | 'video' | 'audio' | 'text' | 'card';
  archive: boolean;
  /** An archive with nothing to show: no entries or no cover. */
  medialess: boolean;
  cover: CoverKind | null;
}

const COVER_KINDS: readonly string[] = ['image', 'video', 'audio', 'text'];

export function tileKind(item: GalleryItem): TileKind {
  if (!item.id) return { kind: 'skeleton', archive: false, medialess: false, cover: null };
  if (item.media_type === 'archive') {
    const countKnown = typeof item.item_count === 'number';
    const cover = COVER_KINDS.includes(item.archive_cover_type ?? '') ? (item.archive_cover_type as CoverKind) : null;
    const medialess = countKnown && (item.item_count === 0 || cover === null);
    const kind = medialess || cover === null ? 'card' : cover;
    return { kind, archive: true, medialess, cover: medialess ? null : cover };
  }
  switch (item.media_type) {
    case 'image':
    case 'video':
    case 'audio':
    case 'text':
      return { kind: item.media_type, archive: false, medialess: false, cover: null };
    default:
      return { kind: 'card', archive: false, medialess: false, cover: null };
  }
}

/**
 * The most pixels a tile's picture may have and still be decoded in the frame that draws it: 2048 × 2048,
 * the largest a generator writes in one pass. Such pictures decode in a frame or a few, and drawing them at
 * once keeps ordinary scrolling free of empty tiles. An upscale beyond (4096², 16384²) takes the engine
 * seconds to decode and scale, on the page's own thread whatever the image's decoding hint says, so the
 * tile shows a small copy made in a worker instead.
 */
export const SYNC_DECODE_MAX_PIXELS = 2048 * 2048;

/** The shorter side of a large picture's small copy: a large tile's side at twice the pixel density. */
export const SHRUNK_SHORT_SIDE = 768;

export type PictureRoute = { kind: 'direct'; decoding: 'sync' | 'async' } | { kind: 'shrunk'; width: number; height: number };

/**
 * How a tile draws its picture. An archive's cover is the back end's small thumbnail; any other picture goes
 * by its pixel size. One whose size is not known yet (a grid record before its details, an item not
 * analysed) is left to the engine's own decoding beside the page, as nothing says how to shrink it.
 */
export function pictureRoute(item: GalleryItem, tile: TileKind): PictureRoute {
  if (tile.archive) return { kind: 'direct', decoding: 'sync' };
  if (item.details_loaded === false) return { kind: 'direct', decoding: 'async' };
  const { width, height } = item;
  if (typeof width !== 'number' || typeof height !== 'number' || !(width > 0) || !(height > 0))
    return { kind: 'direct', decoding: 'async' };
  if (width * height <= SYNC_DECODE_MAX_PIXELS) return { kind: 'direct', decoding: 'sync' };
  const scale = Math.min(1, SHRUNK_SHORT_SIDE / Math.min(width, height));
  return { kind: 'shrunk', width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

/** The label of an archive's card (no loaded cover to show). */
export function archiveCardLabel(item: GalleryItem, cover: CoverKind | null, videoFailed: boolean): string {
  const n = typeof item.item_count === 'number' ? item.item_count : null;
  if (cover === 'audio') return n !== null ? `${n} ITEMS (AUDIO)` : 'AUDIO ARCHIVE';
  if (cover === 'text') return n !== null ? `${n} ITEMS (TEXT)` : 'TEXT ARCHIVE';
  if (cover === 'video' && videoFailed) return n !== null ? `${n} ITEMS (VIDEO)` : 'VIDEO ARCHIVE';
  if (n === 0) return 'NO MEDIA';
  return n !== null ? `${n} ITEMS` : 'ARCHIVE';
}

export const TEMP_BADGE_TITLE = '一時プレビュー（DB未登録）';

export function archiveBadgeTitle(cover: CoverKind | null): string {
  if (cover === 'video') return '動画アーカイブ';
  if (cover === 'audio') return '音声アーカイブ';
  if (cover === 'text') return 'テキストアーカイブ';
  return '圧縮アーカイブ';
}

/** The reading history of an archive as far as a tile shows it. */
export interface ReadingProgress {
  last_page: number;
  total_pages: number;
  progress_percent: number;
}

export interface ProgressBadge {
  text: string;
  title: string;
  /** Width of the bar along the bottom edge, in percent. */
  bar: number;
}

export function progressBadge(history: ReadingProgress | null | undefined): ProgressBadge | null {
  if (!history || !(history.progress_percent > 0)) return null;
  const percent = history.progress_percent;
  return {
    text: percent >= 95 ? '読了' : `${Math.round(percent)}%`,
    title: `読書進捗: P.${history.last_page + 1} / ${history.total_pages} (${percent}%)`,
    bar: Math.min(100, Math.max(0, percent)),
  };
}

/** The hover footer after the file name: the size and the pixel size, or a dash for a placeholder. */
export function footerDetails(item: GalleryItem): string[] {
  if (item.details_loaded === false) return ['—'];
  const parts = [`${(item.file_size / (1024 * 1024)).toFixed(1)} MB`];
  if (typeof item.width === 'number' && typeof item.height === 'number') parts.push(`• ${item.width}×${item.height}`);
  return parts;
}

/**
 * The ids a drag from this tile carries: nothing from a skeleton or an archive entry, the tile alone when it
 * is not selected, else the whole selection without archive entries.
 */
export function dragIds(item: GalleryItem, selection: ReadonlySet<string>, isEntry: (id: string) => boolean): string[] {
  if (!item.id || isArchiveEntry(item)) return [];
  if (!selection.has(item.id)) return [item.id];
  return [...selection].filter((id) => !isEntry(id));
}
