// The extensions of the archive the gallery has open, for the sidebar's extension list: inside an archive
// the list offers the entries' own extensions, not the catalog's.
import { Listeners } from '../common/listeners';
import { countExtensions, type ExtensionCount } from './filterModel';

export class ArchiveEntryExtensions {
  private counts: ExtensionCount[] | null = null;
  private shownItems: readonly unknown[] | null = null;
  private readonly listeners = new Listeners();

  subscribe = this.listeners.subscribe;

  /** Null while no archive is open. */
  get = (): ExtensionCount[] | null => this.counts;

  /** The open archive's entries, or null once the gallery has left it. */
  show(items: readonly { extension?: string | null }[] | null): void {
    if (items === this.shownItems) return;
    this.shownItems = items;
    this.counts = items ? countExtensions(items) : null;
    this.listeners.emit();
  }
}
