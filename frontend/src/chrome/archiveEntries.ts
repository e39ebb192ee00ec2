// The entries of the archive the gallery has open, for the sidebar's extension list: inside an archive the
// list offers the entries' own extensions, not the catalog's.
import { Listeners } from '../common/listeners';

export interface ArchiveEntry {
  extension?: string | null;
}

export class OpenArchiveEntries {
  private items: readonly ArchiveEntry[] | null = null;
  private readonly listeners = new Listeners();

  subscribe = this.listeners.subscribe;

  /** Null while no archive is open. */
  get = (): readonly ArchiveEntry[] | null => this.items;

  /** The open archive's entries, or null once the gallery has left it. */
  show(items: readonly ArchiveEntry[] | null): void {
    if (items === this.items) return;
    this.items = items;
    this.listeners.emit();
  }
}
