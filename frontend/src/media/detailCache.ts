// The details of items seen on screen: a bounded cache by id, filled for the visible placeholders by
// `get_items_by_ids` and kept in step with the window's items, metadata syncs and the watcher's items.
import { Listeners } from '../common/listeners';
import type { GalleryItem, MetadataSync } from './types';

export const CACHE_LIMIT = 3000;
export const CACHE_TRIMMED_SIZE = 2500;

export type FetchItems = (ids: string[]) => Promise<GalleryItem[]>;

/** The item with the sync's level, metadata and sizes; the same object when nothing changes. */
export function applyMetadataSync<T extends GalleryItem>(item: T, sync: MetadataSync): T {
  let metadata = item.metadata;
  if ('metadata' in sync) metadata = sync.metadata ?? undefined;
  else if (sync.has_metadata === 2) metadata = undefined;
  const width = sync.width ?? item.width;
  const height = sync.height ?? item.height;
  if (metadata === item.metadata && width === item.width && height === item.height && sync.has_metadata === item.has_metadata) {
    return item;
  }
  const next: T = { ...item, has_metadata: sync.has_metadata, width, height, metadata };
  if (metadata === undefined) delete next.metadata;
  return next;
}

const COMPARED_KEYS = [
  'has_metadata',
  'width',
  'height',
  'file_size',
  'is_favorite',
  'rating',
  'duration_seconds',
  'file_name',
  'extension',
  'metadata',
  'details_loaded',
  'is_temp',
] as const;

function differs(a: GalleryItem, b: GalleryItem): boolean {
  return COMPARED_KEYS.some((key) => a[key] !== b[key]);
}

const known = (value: number | null | undefined): value is number => value !== null && value !== undefined;

/**
 * A cached entry told what a placeholder of the window knows better: the flags. The placeholder's width and
 * height only carry the record's aspect, so an entry without sizes (a text, an archive) stays without. A
 * placeholder is a catalog record: an entry cached from a preview (a promoted one) is no longer temporary.
 */
function withPlaceholder(entry: GalleryItem, placeholder: GalleryItem): GalleryItem {
  const { is_temp: _previewed, ...catalogued } = entry;
  return {
    ...catalogued,
    has_metadata: placeholder.has_metadata,
    is_favorite: placeholder.is_favorite,
    rating: placeholder.rating,
    duration_seconds: known(entry.duration_seconds) ? entry.duration_seconds : placeholder.duration_seconds,
    metadata: placeholder.metadata ?? entry.metadata,
  };
}

interface PendingSync {
  sync?: MetadataSync;
  item?: GalleryItem;
}

/** A fetched item reconciled with what arrived while it was in flight and with the cached entry. */
function reconcile(fetched: GalleryItem, pending: PendingSync | undefined, entry: GalleryItem | undefined): GalleryItem {
  let result: GalleryItem = { ...fetched, details_loaded: true };
  if (pending?.item) result = { ...result, ...pending.item, details_loaded: true };
  const sync = pending?.sync;
  const syncReached2 = sync !== undefined && sync.has_metadata >= 2;
  if (sync && (syncReached2 || sync.has_metadata >= result.has_metadata)) result = applyMetadataSync(result, sync);
  if (!entry) return result;
  result = { ...result };
  if (!syncReached2) {
    if (entry.has_metadata > result.has_metadata) {
      result.has_metadata = entry.has_metadata;
      if (known(entry.width)) result.width = entry.width;
      if (known(entry.height)) result.height = entry.height;
    } else if (entry.has_metadata === result.has_metadata) {
      if (!known(result.width)) result.width = entry.width;
      if (!known(result.height)) result.height = entry.height;
    }
  }
  if (entry.modified_at > result.modified_at) {
    result.modified_at = entry.modified_at;
    result.file_size = entry.file_size;
    if (known(entry.width)) result.width = entry.width;
    if (known(entry.height)) result.height = entry.height;
  } else if (entry.modified_at === result.modified_at) {
    if (result.file_size === 0 && entry.file_size) result.file_size = entry.file_size;
    if (!known(result.width)) result.width = entry.width;
    if (!known(result.height)) result.height = entry.height;
  }
  if (entry.is_favorite !== undefined) result.is_favorite = entry.is_favorite;
  if (entry.rating !== undefined) result.rating = entry.rating;
  return result;
}

export class ItemDetailCache {
  private readonly entries = new Map<string, GalleryItem>();
  private readonly inFlight = new Set<string>();
  private readonly pendingSyncs = new Map<string, PendingSync>();
  private currentVersion = 0;
  private readonly listeners = new Listeners();

  constructor(private readonly fetchItems: FetchItems) {}

  subscribe = this.listeners.subscribe;

  /** Raised whenever an entry changed, so that views resolve their items again. */
  version = (): number => this.currentVersion;

  get size(): number {
    return this.entries.size;
  }

  resolveItem = (item: GalleryItem): GalleryItem => this.entries.get(item.id) ?? item;

  /** Takes what the window's items know; placeholders are never cached themselves. */
  feedWindowItems(items: readonly GalleryItem[]): void {
    let changed = false;
    for (const item of items) {
      const entry = this.entries.get(item.id);
      if (!entry) {
        if (item.details_loaded !== false) {
          this.entries.set(item.id, item);
          changed = true;
        }
        continue;
      }
      const next = item.details_loaded !== false ? { ...entry, ...item, details_loaded: true } : withPlaceholder(entry, item);
      if (differs(entry, next)) {
        this.entries.set(item.id, next);
        changed = true;
      }
    }
    if (changed) this.changed();
  }

  applyMetadataSyncs(syncs: readonly MetadataSync[]): void {
    let changed = false;
    for (const sync of syncs) {
      if (this.inFlight.has(sync.id)) this.pending(sync.id).sync = sync;
      const entry = this.entries.get(sync.id);
      if (!entry) continue;
      const next = applyMetadataSync(entry, sync);
      if (next !== entry) {
        this.entries.set(sync.id, next);
        changed = true;
      }
    }
    if (changed) this.changed();
  }

  /** Items the watcher reported as created or changed, taken as they are. */
  applyWatcherItems(items: readonly GalleryItem[]): void {
    if (items.length === 0) return;
    for (const item of items) {
      if (this.inFlight.has(item.id)) this.pending(item.id).item = item;
      this.entries.set(item.id, item);
    }
    this.changed();
  }

  /** Entries of items that are gone (deleted, or of a folder no longer shown) leave the cache. */
  forget(gone: (item: GalleryItem) => boolean): void {
    let changed = false;
    for (const [id, entry] of this.entries) {
      if (!gone(entry)) continue;
      this.entries.delete(id);
      this.pendingSyncs.delete(id);
      changed = true;
    }
    if (changed) this.changed();
  }

  /** Fetches the details of the placeholders among these (visible, resolved) items that nobody asked for yet. */
  async requestDetails(items: readonly GalleryItem[]): Promise<void> {
    const ids: string[] = [];
    for (const item of items) {
      if (item.details_loaded !== false || !item.id || this.inFlight.has(item.id)) continue;
      this.inFlight.add(item.id);
      ids.push(item.id);
    }
    if (ids.length === 0) return;
    let fetched: GalleryItem[] = [];
    try {
      fetched = await this.fetchItems(ids);
    } catch {
      // Every id may be asked for again.
    }
    const asked = new Set(ids);
    for (const item of fetched) {
      if (!asked.has(item.id)) continue;
      this.entries.set(item.id, reconcile(item, this.pendingSyncs.get(item.id), this.entries.get(item.id)));
      this.inFlight.delete(item.id);
      this.pendingSyncs.delete(item.id);
    }
    for (const id of ids) {
      this.inFlight.delete(id);
      this.pendingSyncs.delete(id);
    }
    this.changed();
  }

  private pending(id: string): PendingSync {
    let entry = this.pendingSyncs.get(id);
    if (!entry) {
      entry = {};
      this.pendingSyncs.set(id, entry);
    }
    return entry;
  }

  private changed(): void {
    this.trim();
    this.currentVersion++;
    this.listeners.emit();
  }

  private trim(): void {
    if (this.entries.size <= CACHE_LIMIT) return;
    let toDelete = this.entries.size - CACHE_TRIMMED_SIZE;
    for (const id of this.entries.keys()) {
      if (toDelete === 0) break;
      if (this.inFlight.has(id)) continue;
      this.entries.delete(id);
      toDelete--;
    }
  }
}
