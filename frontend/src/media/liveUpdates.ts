// The back end's live events merged into what the gallery shows: created, changed and deleted files, new
// metadata, removed folders and scans, with a coalesced refresh where the window's membership may change.
import { normalizeItems } from './backend';
import type { CatalogFilter } from './catalogFilter';
import { applyMetadataSync } from './detailCache';
import { isInFolder } from '../common/paths';
import { isArchiveEntry, type GalleryItem, type MetadataSync } from './types';

export type ListenFn = (event: string, handler: (payload: unknown) => void) => () => void;

export interface BatchSync {
  created: GalleryItem[];
  deletedIds: string[];
}

export function readBatchSync(payload: unknown): BatchSync {
  const p = (typeof payload === 'object' && payload !== null ? payload : {}) as { created?: unknown; deleted_ids?: unknown };
  const deletedIds = Array.isArray(p.deleted_ids) ? p.deleted_ids.filter((id): id is string => typeof id === 'string') : [];
  return { created: normalizeItems(p.created), deletedIds };
}

export function readMetadataSyncs(payload: unknown): MetadataSync[] {
  if (!Array.isArray(payload)) return [];
  return payload.filter(
    (s): s is MetadataSync =>
      typeof s === 'object' &&
      s !== null &&
      typeof (s as MetadataSync).id === 'string' &&
      typeof (s as MetadataSync).has_metadata === 'number',
  );
}

/** Deleted items leave; listed items that were created again take the new version, keeping a temporary flag. */
export function mergeBatchSync(items: GalleryItem[], { created, deletedIds }: BatchSync): GalleryItem[] {
  if (created.length === 0 && deletedIds.length === 0) return items;
  const deleted = new Set(deletedIds);
  const byId = new Map(created.map((item) => [item.id, item]));
  let changed = false;
  const next: GalleryItem[] = [];
  for (const item of items) {
    if (deleted.has(item.id)) {
      changed = true;
      continue;
    }
    const replacement = byId.get(item.id);
    if (replacement) {
      changed = true;
      next.push({ ...replacement, details_loaded: true, ...(item.is_temp ? { is_temp: true } : {}) });
    } else {
      next.push(item);
    }
  }
  return changed ? next : items;
}

/** The syncs applied to the listed items; with `dropAnalysed` items that reached level 3 leave the list. */
export function mergeMetadataSyncs(items: GalleryItem[], syncs: readonly MetadataSync[], dropAnalysed = false): GalleryItem[] {
  if (syncs.length === 0) return items;
  const byId = new Map(syncs.map((sync) => [sync.id, sync]));
  let changed = false;
  const next: GalleryItem[] = [];
  for (const item of items) {
    const sync = byId.get(item.id);
    if (!sync) {
      next.push(item);
      continue;
    }
    if (dropAnalysed && sync.has_metadata === 3) {
      changed = true;
      continue;
    }
    const synced = applyMetadataSync(item, sync);
    if (synced !== item) changed = true;
    next.push(synced);
  }
  return changed ? next : items;
}

/** Whether the item belongs to the folder's catalog rows (archive entries belong to their archive). */
export function isInsideFolder(item: GalleryItem, folder: string): boolean {
  return !isArchiveEntry(item) && isInFolder(item.directory, folder);
}

export interface LiveUpdateEnv {
  /** The gallery list's setter (the window's items in catalog mode). */
  setItems: (update: (items: GalleryItem[]) => GalleryItem[]) => void;
  scheduleCatalogRefresh: () => void;
  fetchItems: () => void;
  /** Watcher items and syncs for the detail cache. */
  cacheWatcherItems: (items: GalleryItem[]) => void;
  cacheMetadataSyncs: (syncs: MetadataSync[]) => void;
  filter: () => CatalogFilter;
  /** Neither an archive session nor a temporary preview folder is shown. */
  normalMode: () => boolean;
  /** Neither a temporary folder, an archive nor a media folder is selected: temporary items are merged in. */
  mergesTemporaryItems: () => boolean;
  dropFromSelection: (ids: ReadonlySet<string>) => void;
  /** Deselects the selected media folder when it lies inside the removed one. */
  folderRemoved: (folder: string) => void;
  reloadWatchedFolders: () => void;
}

export class LiveUpdates {
  private readonly cleanupPending = new Set<string>();

  constructor(private readonly env: LiveUpdateEnv) {}

  /** Window answers leave out items of folders whose clean-up has not finished. */
  isExcluded = (item: GalleryItem): boolean => {
    for (const folder of this.cleanupPending) if (isInsideFolder(item, folder)) return true;
    return false;
  };

  follow(listen: ListenFn): () => void {
    const stops = [
      listen('media-items-batch-sync', (p) => this.batchSync(readBatchSync(p))),
      listen('media-items-metadata-sync', (p) => this.metadataSync(readMetadataSyncs(p))),
      listen('folder-unwatched', (p) => this.folderUnwatched(p)),
      listen('folder-cleanup-complete', (p) => this.cleanupEnded(p, false)),
      listen('folder-cleanup-failed', (p) => this.cleanupEnded(p, true)),
      listen('scan-first-chunk', () => {
        this.env.reloadWatchedFolders();
        this.env.fetchItems();
      }),
      listen('temp-scan-chunk', () => {
        if (this.env.mergesTemporaryItems()) this.env.scheduleCatalogRefresh();
      }),
    ];
    return () => {
      for (const stop of stops) stop();
    };
  }

  batchSync(sync: BatchSync): void {
    if (sync.deletedIds.length > 0) this.env.dropFromSelection(new Set(sync.deletedIds));
    if (!this.env.normalMode()) return;
    this.env.setItems((items) => mergeBatchSync(items, sync));
    this.env.cacheWatcherItems(sync.created);
    this.env.scheduleCatalogRefresh();
  }

  metadataSync(syncs: MetadataSync[]): void {
    if (syncs.length === 0 || !this.env.normalMode()) return;
    const filter = this.env.filter();
    this.env.setItems((items) => mergeMetadataSyncs(items, syncs, filter.only_without_metadata));
    this.env.cacheMetadataSyncs(syncs);
    if (filter.only_with_metadata || filter.only_without_metadata || filter.query) this.env.scheduleCatalogRefresh();
  }

  private folderUnwatched(payload: unknown): void {
    const { folder_path: folder, cleanup_pending: pending } = (payload ?? {}) as { folder_path?: unknown; cleanup_pending?: unknown };
    if (typeof folder !== 'string' || folder === '') return;
    if (pending === true) this.cleanupPending.add(folder);
    this.env.setItems((items) => {
      const kept = items.filter((item) => !isInsideFolder(item, folder));
      return kept.length === items.length ? items : kept;
    });
    this.env.folderRemoved(folder);
    // A window's rows are bare ids until their details arrive, so the filter above misses them: the catalog
    // answers again once it no longer holds the folder's rows (now, or when the clean-up has ended).
    if (pending !== true) this.env.fetchItems();
  }

  private cleanupEnded(payload: unknown, failed: boolean): void {
    const folder = (payload as { folder_path?: unknown } | null)?.folder_path;
    if (typeof folder !== 'string') return;
    // Complete: the window may still show the folder's bare rows. Failed: its rows are back in the answers.
    if (this.cleanupPending.delete(folder) || failed) this.env.fetchItems();
  }
}
