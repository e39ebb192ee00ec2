// What the page root holds of the viewer: the shown item, its list (the gallery's at the time of
// opening), whether the info panel is open, and the full item that replaces a placeholder once known.
import { Listeners } from '../chrome/listeners';
import { isPlaceholder, type GalleryItem } from '../gallery/types';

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
