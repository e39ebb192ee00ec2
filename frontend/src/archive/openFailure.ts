// The page's notice about an archive that could not be read: which archive, and why, in the page's own
// words when the archive has gone. The next archive the user opens takes the notice away.
import { isArchiveGone } from '../media/archiveClient';

export const OPEN_FAILED_PREFIX = 'アーカイブを開けませんでした: ';
export const ARCHIVE_GONE_NOTICE = 'アーカイブが移動または削除されました';

function reasonText(reason: unknown): string {
  return typeof reason === 'string' ? reason : reason instanceof Error ? reason.message : String(reason);
}

function goneNotice(name: string): string {
  return name === '' ? ARCHIVE_GONE_NOTICE : `${ARCHIVE_GONE_NOTICE}: ${name}`;
}

/** The notice for the archive named `name` that failed for `reason`. */
export function archiveFailureNotice(reason: unknown, name: string): string {
  // The back end's words for a gone archive carry the catalog's id, which tells the user nothing.
  if (isArchiveGone(reason)) return goneNotice(name);
  return name === '' ? `${OPEN_FAILED_PREFIX}${reasonText(reason)}` : `${OPEN_FAILED_PREFIX}${name}（${reasonText(reason)}）`;
}

/** The status line the notice is shown on. */
export interface NoticeLine {
  show(message: string): number;
  withdraw(shown: number): void;
}

/** The one notice about archives on show, from the archive views and the comic reader alike. */
export class ArchiveNotice {
  private shown: number | null = null;

  constructor(private readonly line: NoticeLine) {}

  failed(reason: unknown, name: string): void {
    this.shown = this.line.show(archiveFailureNotice(reason, name));
  }

  /** The archive left the catalog (its media folder was removed) while it was shown. */
  gone(name: string): void {
    this.shown = this.line.show(goneNotice(name));
  }

  /** Another archive opens: the last one's notice would stand over its view. */
  opening(): void {
    if (this.shown !== null) this.line.withdraw(this.shown);
    this.shown = null;
  }
}
