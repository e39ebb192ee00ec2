// The reader of an archive whose file changes on disk: what tells it so, and where it stands once its
// page list is read again.
import type { BatchSync } from '../media/liveUpdates';
import type { GalleryItem } from '../media/types';

/** How a reader reaches the archive it shows, through the same road that opened it. */
export interface ComicArchiveLink {
  /** The archive's items read again, in the reader's order; rejects with the back end's reason. */
  reopen(): Promise<GalleryItem[]>;
  /** Subscribes to news that the archive's file changed or went away. */
  onChanged(handler: () => void): () => void;
  /** The archive could not be read again, for `reason`; the reader closes when it is gone. */
  failed(reason: unknown): void;
}

/** A live batch that created (changed) or deleted the archive item itself. */
export function batchNamesArchive({ created, deletedIds }: BatchSync, archiveId: string): boolean {
  return deletedIds.includes(archiveId) || created.some((item) => item.id === archiveId);
}

/**
 * Whether a page's failed request met an archive that changed: the entry or the archive is gone (404), or
 * the archive changed while it was read (503). Other answers (a picture that does not decode answers 200)
 * leave the page's own message and retry.
 */
export function answerMeansChanged(status: number): boolean {
  return status === 404 || status === 503;
}

function samePage(a: GalleryItem, b: GalleryItem): boolean {
  return typeof a.archive_entry === 'string' ? a.archive_entry === b.archive_entry : a.id === b.id;
}

/** The current page in the new page list: the same entry where it still is, else the first; the outer cover stays. */
export function pageAfterReopen(before: readonly GalleryItem[], current: number, after: readonly GalleryItem[]): number {
  if (current === -1) return -1;
  const page = before[current];
  if (!page) return 0;
  const found = after.findIndex((item) => samePage(item, page));
  return found >= 0 ? found : 0;
}
