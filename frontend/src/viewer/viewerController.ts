// What the page root holds of the viewer: the shown item, its list (the gallery's at the time of
// opening), whether the info panel is open, and the full item that replaces a placeholder once known.
import { Listeners } from '../chrome/listeners';
import { applyMetadataSync } from '../gallery/detailCache';
import { readBatchSync, readMetadataSyncs, type BatchSync, type ListenFn } from '../gallery/liveUpdates';
import { isPlaceholder, type GalleryItem, type MetadataSync } from '../gallery/types';

export interface ViewerOpen {
  item: GalleryItem;
  list: readonly GalleryItem[];
}

export type FetchItems = (ids: readonly string[]) => Promise<GalleryItem[]>;

export class ViewerController {
  private open: ViewerOpen | null = null;
  private infoOpen = true;
  private readonly listeners = new Listeners();

  constructor(private readonly fetchItems: FetchItems) {}

  get = (): ViewerOpen | null => this.open;
  isInfoOpen = (): boolean => this.infoOpen;
  subscribe = this.listeners.subscribe;

  show(item: GalleryItem, list: readonly GalleryItem[]): void {
    this.set({ item, list });
    this.fillPlaceholder(item);
  }

  navigate = (item: GalleryItem): void => {
    if (!this.open) return;
    this.show(item, this.open.list);
  };

  close = (): void => this.set(null);

  toggleInfo = (): void => {
    this.infoOpen = !this.infoOpen;
    this.listeners.emit();
  };

  /** Follows the back end's changes to the shown item until the returned function is called. */
  follow(listen: ListenFn): () => void {
    const stopBatch = listen('media-items-batch-sync', (payload) => this.batchSync(readBatchSync(payload)));
    const stopMetadata = listen('media-items-metadata-sync', (payload) => this.metadataSyncs(readMetadataSyncs(payload)));
    return () => {
      stopBatch();
      stopMetadata();
    };
  }

  /** A deleted item closes the viewer; a created one replaces the shown item of the same id. */
  batchSync({ created, deletedIds }: BatchSync): void {
    const open = this.open;
    if (!open) return;
    if (deletedIds.includes(open.item.id)) return this.close();
    const replacement = created.find((item) => item.id === open.item.id);
    if (replacement) this.set({ ...open, item: { ...replacement, ...(open.item.is_temp ? { is_temp: true } : {}) } });
  }

  metadataSyncs(syncs: readonly MetadataSync[]): void {
    const open = this.open;
    const sync = open && syncs.find((s) => s.id === open.item.id);
    if (!open || !sync) return;
    const item = applyMetadataSync(open.item, sync);
    if (item !== open.item) this.set({ ...open, item });
  }

  /** A placeholder is shown at once and replaced by its full item if it is still the one shown. */
  private fillPlaceholder(item: GalleryItem): void {
    if (!isPlaceholder(item)) return;
    void this.fetchItems([item.id]).then((found) => {
      const full = found.find((candidate) => candidate.id === item.id);
      const open = this.open;
      if (!full || !open || open.item !== item) return;
      const replaced = { ...full, ...(item.is_temp ? { is_temp: true } : {}) };
      this.set({ item: replaced, list: open.list.map((entry) => (entry.id === item.id ? replaced : entry)) });
    });
  }

  private set(open: ViewerOpen | null): void {
    this.open = open;
    this.listeners.emit();
  }
}
