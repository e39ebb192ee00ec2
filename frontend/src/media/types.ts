// The page's form of a media item and the records of a catalog window.
import type { AiMetadata } from './metadata';

export type { AiMetadata };

export const MEDIA_TYPES = ['image', 'video', 'audio', 'text', 'archive', 'other'] as const;
export type MediaTypeName = (typeof MEDIA_TYPES)[number];

/** The media types' names, as the header's chips and the sidebar's filters show them. */
export const MEDIA_TYPE_LABELS: Record<string, string> = {
  image: '画像',
  video: '動画',
  audio: '音声',
  text: 'テキスト',
  archive: 'アーカイブ',
};

/**
 * A media item as the gallery holds it: the back end's `MediaItem` (without `path`), a placeholder decoded
 * from a grid record (`details_loaded` false), a temporary item or an entry of an open archive.
 */
export interface GalleryItem {
  id: string;
  file_name: string;
  directory: string;
  directory_id?: number | null;
  extension: string;
  media_type: string;
  file_size: number;
  created_at: number;
  modified_at: number;
  width?: number | null;
  height?: number | null;
  duration_seconds?: number | null;
  has_metadata: number;
  is_favorite: boolean;
  rating: number;
  metadata?: AiMetadata | null;
  archive_path?: string;
  archive_entry?: string;
  archive_id?: string;
  item_count?: number;
  archive_cover_type?: string;
  /** False for a placeholder whose details have not been fetched yet. */
  details_loaded?: boolean;
  /** An item of a temporary preview folder, not in the catalog. */
  is_temp?: boolean;
  history_key?: string;
}

export interface CalendarDay {
  year: number;
  month: number;
  day: number;
  count: number;
}

export interface TimelineMark {
  timestamp: number;
  index: number;
}

/** One element of `media-items-metadata-sync`. */
export interface MetadataSync {
  id: string;
  has_metadata: number;
  metadata?: AiMetadata | null;
  width?: number | null;
  height?: number | null;
}

export type InvokeFn = (name: string, args?: Record<string, unknown>) => Promise<unknown>;

export function isArchiveEntry(item: Pick<GalleryItem, 'archive_id' | 'archive_entry' | 'archive_path'>): boolean {
  return typeof item.archive_entry === 'string' && (typeof item.archive_id === 'string' || typeof item.archive_path === 'string');
}

export function isPlaceholder(item: Pick<GalleryItem, 'details_loaded'>): boolean {
  return item.details_loaded === false;
}
