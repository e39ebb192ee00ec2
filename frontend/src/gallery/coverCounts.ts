// How many covers an archive has, as its listing of preview pictures names them: a tile asks for no
// cover beyond them (an archive of one picture and a text file counts two entries but has one cover,
// and a broken one has none). Asked once per version of the archive.
import type { GalleryItem } from '../media/types';

/** The listing of an archive's first pictures, in cover order; it rejects when the archive cannot be read. */
export type ListCovers = (archiveId: string) => Promise<unknown>;

/** Versions of archives remembered at most; the oldest is forgotten first. */
export const COVER_COUNTS_KEPT = 2000;

/** One version of an archive: a changed file is listed again. */
export function coverVersionKey(item: Pick<GalleryItem, 'id' | 'modified_at'>): string {
  return `${item.id}|${item.modified_at ?? 0}`;
}

export class ArchiveCoverCounts {
  private readonly counts = new Map<string, Promise<number>>();

  constructor(private readonly list: ListCovers) {}

  /** The number of covers the archive's listing names; 0 when it cannot be read. */
  count(item: Pick<GalleryItem, 'id' | 'modified_at'>): Promise<number> {
    const key = coverVersionKey(item);
    let count = this.counts.get(key);
    if (!count) {
      count = this.list(item.id).then(
        (names) => (Array.isArray(names) ? names.length : 0),
        () => 0,
      );
      this.counts.set(key, count);
      if (this.counts.size > COVER_COUNTS_KEPT) this.counts.delete(this.counts.keys().next().value!);
    }
    return count;
  }
}
