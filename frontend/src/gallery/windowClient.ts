// The gallery's window state and how requests for it start: filter changes, refreshes, jumps and window
// shifts, refreshes coalesced to one per 750 ms, and the local mode that shows items without the catalog.
import { Listeners } from '../common/listeners';
import { getCatalogWindow } from '../media/backend';
import { filterKey, WINDOW_LIMIT, type CatalogFilter } from '../media/catalogFilter';
import type { CalendarDay, GalleryItem, InvokeFn, TimelineMark } from '../media/types';

export const REFRESH_DELAY_MS = 750;
export const LOCAL_UPDATE_DELAY_MS = 16;

/** The first visible item and how far below the top of the viewport its top edge is. */
export interface WindowAnchor {
  id: string;
  viewportY: number;
}

/** Where the grid scrolls once per `timestamp` (the request number that produced it). */
export interface JumpTarget {
  index: number;
  id?: string;
  viewportY?: number;
  timestamp: number;
}

export type ShiftDirection = 'prev' | 'next';

export interface CatalogWindowState {
  items: GalleryItem[];
  totalCatalogCount: number;
  windowOffset: number;
  timelineSamples: number[];
  /** Absent in local mode. */
  calendarDays?: CalendarDay[];
  timelineMarks: TimelineMark[];
  jumpTarget: JumpTarget | null;
  isCatalogLoading: boolean;
  isInitialCatalogLoaded: boolean;
}

export interface CatalogWindowEnv {
  invoke: InvokeFn;
  /** The items of the archive session or temporary folder shown, filtered and sorted; null in catalog mode. */
  localItems: () => GalleryItem[] | null;
  /** Temporary items to merge into the catalog window. */
  extraItems: () => GalleryItem[];
  /** Items the window must not show (those inside folders whose clean-up is pending). */
  isExcluded: (item: GalleryItem) => boolean;
}

interface WindowRequest {
  ratio?: number;
  anchor?: WindowAnchor | null;
  refresh?: boolean;
}

const INITIAL_STATE: CatalogWindowState = {
  items: [],
  totalCatalogCount: 0,
  windowOffset: 0,
  timelineSamples: [],
  calendarDays: [],
  timelineMarks: [],
  jumpTarget: null,
  isCatalogLoading: false,
  isInitialCatalogLoaded: false,
};

export class CatalogWindowClient {
  private state: CatalogWindowState = INITIAL_STATE;
  private readonly listeners = new Listeners();
  private filter: CatalogFilter | null = null;
  private filterText = '';
  private ready = false;
  private requestNumber = 0;
  private inFlight = false;
  private refreshTimer: ReturnType<typeof setTimeout> | null = null;
  private localTimer: ReturnType<typeof setTimeout> | null = null;
  private currentAnchor: WindowAnchor | null = null;
  private pendingAnchor: WindowAnchor | null = null;
  private disposed = false;

  constructor(private readonly env: CatalogWindowEnv) {}

  getState = (): CatalogWindowState => this.state;
  subscribe = this.listeners.subscribe;

  /** Takes the current filter; a changed filter fetches anew once the boot is ready. True when it fetched. */
  setFilter(filter: CatalogFilter): boolean {
    const text = filterKey(filter);
    this.filter = filter;
    if (text === this.filterText) return false;
    this.filterText = text;
    if (!this.ready) return false;
    this.fetchItems();
    return true;
  }

  /**
   * The boot is ready: without folders, temporary items or local mode there is nothing to ask for and the
   * empty window counts as the first one.
   */
  bootReady(watchedFolderCount: number): void {
    if (this.ready) return;
    this.ready = true;
    if (watchedFolderCount === 0 && this.env.localItems() === null && this.env.extraItems().length === 0) {
      this.update({ items: [], totalCatalogCount: 0, windowOffset: 0, isInitialCatalogLoaded: true });
      return;
    }
    this.fetchItems();
  }

  /** The items of the window changed in place (live events). */
  setItems(update: (items: GalleryItem[]) => GalleryItem[]): void {
    const items = update(this.state.items);
    if (items !== this.state.items) this.update({ items });
  }

  /** Where the view stands now: the first visible tile and its offset. */
  getCurrentAnchor(): WindowAnchor | null {
    return this.currentAnchor;
  }

  /** Reported by the grid for the first visible tile. */
  setCurrentAnchor(anchor: WindowAnchor | null): void {
    this.currentAnchor = anchor;
  }

  /** Where the next fetch should keep the view (after clearing the date filter, or leaving an archive). */
  setPendingAnchor(anchor: WindowAnchor | null): void {
    this.pendingAnchor = anchor;
  }

  /** The next fetch keeps the view where it stands now (clearing the date filter keeps the place). */
  keepPlace(): void {
    this.pendingAnchor = this.currentAnchor;
  }

  get isLocalMode(): boolean {
    return this.env.localItems() !== null;
  }

  fetchItems(): void {
    if (this.disposed) return;
    const local = this.env.localItems();
    if (local !== null) {
      this.scheduleLocalUpdate();
      return;
    }
    const anchor = this.pendingAnchor;
    this.pendingAnchor = null;
    void this.request({ anchor, refresh: true });
  }

  /** Loads the window again where the view stands. */
  refreshCatalog(): void {
    this.pendingAnchor = this.currentAnchor;
    this.fetchItems();
  }

  /** One refresh per 750 ms at most, never while a request is in flight. */
  scheduleCatalogRefresh(): void {
    if (this.refreshTimer !== null || this.disposed) return;
    const arm = () => {
      this.refreshTimer = setTimeout(() => {
        if (this.inFlight) {
          arm();
          return;
        }
        this.refreshTimer = null;
        this.refreshCatalog();
      }, REFRESH_DELAY_MS);
    };
    arm();
  }

  private get windowed(): boolean {
    return !this.isLocalMode && this.state.totalCatalogCount > WINDOW_LIMIT;
  }

  handleJumpToRatio(ratio: number): void {
    if (!this.windowed) return;
    void this.request({ ratio: Math.min(1, Math.max(0, ratio)) });
  }

  /** Moves the window around the anchored item; the back end centres the window on it. */
  handleShiftWindow(_direction: ShiftDirection, anchor?: WindowAnchor | null): void {
    if (!this.windowed || this.inFlight) return;
    const around = anchor ?? this.currentAnchor;
    // Without an item to centre on, the back end would answer the top of the result.
    if (!around) return;
    void this.request({ anchor: around });
  }

  /**
   * Centres the window on the item for a view stepping past the window's ends (the viewer); answers the
   * window once it holds the item, or null.
   */
  async moveAround(id: string): Promise<CatalogWindowState | null> {
    if (!this.windowed) return null;
    await this.request({ anchor: { id, viewportY: 0 } });
    return this.state.items.some((item) => item.id === id) ? this.state : null;
  }

  dispose(): void {
    this.disposed = true;
    if (this.refreshTimer !== null) clearTimeout(this.refreshTimer);
    if (this.localTimer !== null) clearTimeout(this.localTimer);
    this.refreshTimer = null;
    this.localTimer = null;
    this.requestNumber++;
  }

  private update(patch: Partial<CatalogWindowState>): void {
    this.state = { ...this.state, ...patch };
    this.listeners.emit();
  }

  private scheduleLocalUpdate(): void {
    if (this.localTimer !== null) return;
    this.localTimer = setTimeout(() => {
      this.localTimer = null;
      const items = this.env.localItems();
      if (items === null || this.disposed) return;
      const anchor = this.pendingAnchor;
      this.pendingAnchor = null;
      // A catalog answer still on its way is dropped by the new number, so it no longer holds shifts back.
      const number = ++this.requestNumber;
      this.inFlight = false;
      this.update({
        items,
        totalCatalogCount: items.length,
        windowOffset: 0,
        timelineSamples: [],
        timelineMarks: [],
        calendarDays: undefined,
        jumpTarget: anchor ? { index: 0, id: anchor.id, viewportY: anchor.viewportY, timestamp: number } : null,
        isCatalogLoading: false,
        isInitialCatalogLoaded: true,
      });
    }, LOCAL_UPDATE_DELAY_MS);
  }

  private async request({ ratio, anchor = null, refresh = false }: WindowRequest): Promise<void> {
    if (!this.filter || this.disposed) return;
    if (this.localTimer !== null) {
      clearTimeout(this.localTimer);
      this.localTimer = null;
    }
    const number = ++this.requestNumber;
    this.inFlight = true;
    if (!this.state.isCatalogLoading) this.update({ isCatalogLoading: true });
    const filter = { ...this.filter, offset: anchor ? this.state.windowOffset : 0 };
    try {
      const packet = await getCatalogWindow(this.env.invoke, filter, ratio ?? null, anchor?.id ?? null, this.env.extraItems(), refresh);
      if (number !== this.requestNumber) return;
      this.state = {
        ...this.state,
        items: packet.items.filter((item) => !this.env.isExcluded(item)),
        totalCatalogCount: packet.total_count,
        windowOffset: packet.offset,
        timelineSamples: packet.sample_timestamps,
        calendarDays: packet.calendar_days,
        timelineMarks: packet.timeline_marks,
        jumpTarget: {
          index: packet.target_index,
          id: anchor?.id,
          viewportY: anchor ? anchor.viewportY : ratio === undefined ? 0 : undefined,
          timestamp: number,
        },
      };
    } catch {
      // The previous window stays on screen.
    } finally {
      if (number === this.requestNumber) {
        this.inFlight = false;
        this.update({ isCatalogLoading: false, isInitialCatalogLoaded: true });
      }
    }
  }
}
