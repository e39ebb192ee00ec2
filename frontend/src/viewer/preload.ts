// Which neighbouring pictures the viewer decodes ahead: i − 1, i + 1 and i + 2, each while the estimated
// decoded size of everything held stays within 96 MiB.
import { PRELOAD_BUDGET_BYTES } from '../media/pictureRegistry';
import { isArchiveEntry, type GalleryItem } from '../media/types';

export { PRELOAD_BUDGET_BYTES };

export const PRELOAD_OFFSETS = [-1, 1, 2] as const;

// The back end serves JPEG entries of archives reduced so that their longer side is at most this.
const REDUCED_SIDE = 1920;
const JPEG_NAME = /\.jpe?g$/i;

type SizedItem = Pick<GalleryItem, 'width' | 'height' | 'archive_id' | 'archive_entry' | 'archive_path'>;

const known = (value: number | null | undefined) => (typeof value === 'number' && value > 0 ? value : 0);

/** The picture's decoded size in bytes (four per pixel), as the back end will deliver it. */
export function estimateDecodedBytes(item: SizedItem): number {
  const longest = Math.max(known(item.width) || REDUCED_SIDE, known(item.height) || REDUCED_SIDE);
  const width = known(item.width) || longest;
  const height = known(item.height) || longest;
  const reduced = isArchiveEntry(item) && JPEG_NAME.test(item.archive_entry ?? '');
  const scale = reduced ? Math.min(1, REDUCED_SIDE / longest) : 1;
  return width * height * scale * scale * 4;
}

/** The pictures among the neighbours worth decoding ahead, nearest first. */
export function preloadCandidates<T extends Pick<GalleryItem, 'media_type'>>(list: readonly T[], index: number): T[] {
  if (index < 0) return [];
  const candidates: T[] = [];
  for (const offset of PRELOAD_OFFSETS) {
    const entry = list[index + offset];
    if (entry && entry.media_type === 'image') candidates.push(entry);
  }
  return candidates;
}

/**
 * The candidates taken in order while the sum stays within the budget; `heldBytes` is what the shown picture
 * already costs (when it was itself preloaded). A candidate that does not fit is skipped, later ones may.
 */
export function withinBudget<T extends SizedItem>(candidates: readonly T[], heldBytes: number, budget = PRELOAD_BUDGET_BYTES): T[] {
  let sum = heldBytes;
  const taken: T[] = [];
  for (const candidate of candidates) {
    const cost = estimateDecodedBytes(candidate);
    if (sum + cost > budget) continue;
    sum += cost;
    taken.push(candidate);
  }
  return taken;
}
