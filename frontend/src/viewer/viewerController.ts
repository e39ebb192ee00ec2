// What the page root holds of the viewer: the shown item, its list (the gallery's at the time of
// opening), whether the info panel is open, the full item that replaces a placeholder once known, and the
// gallery's operations reaching it (favourites, deletions).
import { Listeners } from '../common/listeners';
import { applyMetadataSync } from '../media/detailCache';
import { readBatchSync, readMetadataSyncs, type BatchSync, type ListenFn } from '../media/liveUpdates';
import { isPlaceholder, type GalleryItem, type MetadataSync } from '../media/types';

export interface ViewerOpen {
  item: GalleryItem;
  list: readonly GalleryItem[];
  /** Where the list stands in the whole filtered list (a window of it), and that list's length. */
  place: ListPlace;
}

export interface ListPlace {
  offset: number;
  total: number;
}

/** A window of the filtered list. */
export interface ListWindow extends ListPlace {
  items: readonly GalleryItem[];
}

export type FetchItems = (ids: readonly string[]) => Promise<GalleryItem[]>;
/** Moves the window to centre on the item; the window that holds it, or null. */
export type MoveWindow = (id: string) => Promise<ListWindow | null>;

export class ViewerController {
  private shown: ViewerOpen | null = null;
  /** The placeholder whose details are on their way. */
  private filling: GalleryItem | null = null;
  private infoOpen = true;
  private readonly listeners = new Listeners();

  constructor(
    private readonly fetchItems: FetchItems,
    private readonly moveWindow?: MoveWindow,
  ) {}

  get = (): ViewerOpen | null => this.shown;
  isInfoOpen = (): boolean => this.infoOpen;
  subscribe = this.listeners.subscribe;

  /** Opens the viewer on the item; the gallery fetches an opened placeholder's details itself. */
  open(item: GalleryItem, list: readonly GalleryItem[], place: ListPlace = { offset: 0, total: list.length }): void {
    this.set({ item, list, place });
  }

  /** Whether the list can move on past its end in that direction. */
  canStepBeyond(direction: -1 | 1): boolean {
    const open = this.shown;
    if (!open || !this.moveWindow) return false;
    return direction === 1 ? open.place.offset + open.list.length < open.place.total : open.place.offset > 0;
  }

  /**
   * Past the list's end: the window moves to centre on the shown item, becomes the list, and the viewer
   * steps on to the neighbour in it.
   */
  stepBeyond = async (direction: -1 | 1): Promise<void> => {
    const open = this.shown;
    if (!open || !this.moveWindow || !this.canStepBeyond(direction)) return;
    const moved = await this.moveWindow(open.item.id);
    const now = this.shown;
    if (!moved || !now || now.item.id !== open.item.id) return;
    const at = moved.items.findIndex((entry) => entry.id === open.item.id);
    const target = at < 0 ? undefined : moved.items[at + direction];
    if (!target) return;
    this.set({ item: target, list: moved.items, place: { offset: moved.offset, total: moved.total } });
    this.fillPlaceholder(target);
  };

  isOpen = (): boolean => this.shown !== null;

  /** The full item of an opened placeholder, taken if that placeholder is still the one shown. */
  detailsArrived(full: GalleryItem): void {
    const open = this.shown;
    if (!open || open.item.id !== full.id || !isPlaceholder(open.item)) return;
    this.replace(open, open.item, full);
  }

  /**
   * Shows another item of the list, fetching its details when it is a placeholder; not while the viewer
   * `passing` it on its way to another, whose details are fetched once it rests there (`settle`).
   */
  navigate = (item: GalleryItem, passing = false): void => {
    if (!this.shown) return;
    this.set({ ...this.shown, item });
    if (!passing) this.fillPlaceholder(item);
  };

  /** The viewer came to rest on the shown item: its details, if it is a placeholder. */
  settle = (): void => {
    if (this.shown) this.fillPlaceholder(this.shown.item);
  };

  close = (): void => this.set(null);

  favoriteChanged(id: string, isFavorite: boolean): void {
    const open = this.shown;
    if (!open) return;
    const flag = (entry: GalleryItem) =>
      entry.id === id && entry.is_favorite !== isFavorite ? { ...entry, is_favorite: isFavorite } : entry;
    const item = flag(open.item);
    const list = open.list.some((entry) => entry.id === id) ? open.list.map(flag) : open.list;
    if (item !== open.item || list !== open.list) this.set({ ...open, item, list });
  }

  /**
   * The items went to the recycle bin and leave the list. When the shown one was deleted alone the viewer
   * moves to the next item (the previous one after the last); a deletion of several, or an emptied list,
   * closes it.
   */
  itemsDeleted(ids: ReadonlySet<string>): void {
    const open = this.shown;
    if (!open) return;
    const list = open.list.filter((entry) => !ids.has(entry.id));
    const place = { offset: open.place.offset, total: Math.max(list.length, open.place.total - (open.list.length - list.length)) };
    if (!ids.has(open.item.id)) {
      if (list.length !== open.list.length) this.set({ item: open.item, list, place });
      return;
    }
    if (list.length === 0 || ids.size > 1) return this.close();
    const at = open.list.findIndex((entry) => entry.id === open.item.id);
    const next = list[Math.min(Math.max(at, 0), list.length - 1)];
    this.set({ item: next, list, place });
    this.fillPlaceholder(next);
  }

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
    const open = this.shown;
    if (!open) return;
    if (deletedIds.includes(open.item.id)) return this.close();
    const replacement = created.find((item) => item.id === open.item.id);
    if (replacement) this.set({ ...open, item: { ...replacement, ...(open.item.is_temp ? { is_temp: true } : {}) } });
  }

  metadataSyncs(syncs: readonly MetadataSync[]): void {
    const open = this.shown;
    const sync = open && syncs.find((s) => s.id === open.item.id);
    if (!open || !sync) return;
    const item = applyMetadataSync(open.item, sync);
    if (item !== open.item) this.set({ ...open, item });
  }

  /** A placeholder is shown at once and replaced by its full item if it is still the one shown. */
  private fillPlaceholder(item: GalleryItem): void {
    if (!isPlaceholder(item) || this.filling === item) return;
    this.filling = item;
    const done = () => {
      if (this.filling === item) this.filling = null;
    };
    void this.fetchItems([item.id]).then((found) => {
      done();
      const full = found.find((candidate) => candidate.id === item.id);
      const open = this.shown;
      if (full && open && open.item === item) this.replace(open, item, full);
    }, done);
  }

  private replace(open: ViewerOpen, shown: GalleryItem, full: GalleryItem): void {
    const replaced = { ...full, ...(shown.is_temp ? { is_temp: true } : {}) };
    this.set({ ...open, item: replaced, list: open.list.map((entry) => (entry.id === shown.id ? replaced : entry)) });
  }

  private set(open: ViewerOpen | null): void {
    this.shown = open;
    this.listeners.emit();
  }
}
