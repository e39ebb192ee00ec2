// Changes to the catalog's items (files found or gone, a folder removed or cleaned up, a preview promoted,
// items trashed), told to the views whose counts follow the catalog: the sidebar's extension counts and
// folder tree. A burst of changes asks them again at most once a second, and always once after the last.
import { Listeners } from '../common/listeners';

export const COUNTS_INTERVAL_MS = 1_000;

/** The back end's events after which the catalog holds other items. */
export const CATALOG_CHANGE_EVENTS = ['media-items-batch-sync', 'folder-unwatched', 'folder-cleanup-complete'] as const;

type ListenFn = (event: string, handler: (payload: unknown) => void) => () => void;

export class CatalogChanges {
  private readonly listeners = new Listeners();
  private lastTold = Number.NEGATIVE_INFINITY;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly now: () => number = () => performance.now()) {}

  /** Called after the catalog's items changed, at most once a second. */
  subscribe = this.listeners.subscribe;

  /** The catalog's items changed: now, when the last telling is a second old, else once that second is over. */
  changed = (): void => {
    // A telling still to come reads the catalog after this change as well.
    if (this.timer !== null) return;
    const wait = this.lastTold + COUNTS_INTERVAL_MS - this.now();
    if (wait <= 0) {
      this.tell();
      return;
    }
    this.timer = setTimeout(() => {
      this.timer = null;
      this.tell();
    }, wait);
  };

  /** Follows the back end's catalog-changing events until the returned function is called. */
  follow(listen: ListenFn): () => void {
    const stops = CATALOG_CHANGE_EVENTS.map((event) => listen(event, this.changed));
    return () => {
      for (const stop of stops) stop();
    };
  }

  dispose(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private tell(): void {
    this.lastTold = this.now();
    this.listeners.emit();
  }
}
