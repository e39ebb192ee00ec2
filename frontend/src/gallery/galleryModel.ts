// The gallery's parts joined for the page root: the window client, the detail cache, the analysis nudge,
// the live updates, the selection and the tile queues, over one back end.
import { Listeners } from '../common/listeners';
import { AnalysisNudge } from './analysisNudge';
import { getItemsByIds, prioritizeMetadataItems, startNativeDrag } from '../media/backend';
import type { CatalogFilter } from '../media/catalogFilter';
import { ItemDetailCache } from '../media/detailCache';
import { isInsideFolder, LiveUpdates, type ListenFn } from '../media/liveUpdates';
import { PreviewList, temporaryExtras, type PreviewItems, type PreviewScope } from '../media/localMode';
import { createTileQueues, type TileQueues } from './queues';
import { dragIds } from './tileModel';
import { isArchiveEntry, type GalleryItem, type InvokeFn } from '../media/types';
import { CatalogWindowClient } from './windowClient';

/** What the gallery's title is made of. */
function titleKey(filter: CatalogFilter): string {
  const { folder_path, only_favorites, only_with_metadata, only_without_metadata, media_types } = filter;
  return JSON.stringify([folder_path, only_favorites, only_with_metadata, only_without_metadata, media_types]);
}

/** The ids of the selected tiles. */
export class Selection {
  private ids: ReadonlySet<string> = new Set();
  private readonly listeners = new Listeners();

  get = (): ReadonlySet<string> => this.ids;
  subscribe = this.listeners.subscribe;

  toggle(id: string): void {
    const next = new Set(this.ids);
    if (!next.delete(id)) next.add(id);
    this.set(next);
  }

  clear(): void {
    if (this.ids.size > 0) this.set(new Set());
  }

  drop(ids: ReadonlySet<string>): void {
    if (![...this.ids].some((id) => ids.has(id))) return;
    this.set(new Set([...this.ids].filter((id) => !ids.has(id))));
  }

  private set(ids: ReadonlySet<string>): void {
    this.ids = ids;
    this.listeners.emit();
  }
}

export interface GalleryModelEnv {
  invoke: InvokeFn;
  /** Deselects the media folder when the removed folder holds it. */
  folderRemoved: (folder: string) => void;
  reloadWatchedFolders: () => void;
  /** The open previews' items by folder, merged into the catalog window while no media folder is chosen. */
  previewItems?: () => PreviewItems;
}

export class GalleryModel {
  readonly client: CatalogWindowClient;
  readonly cache: ItemDetailCache;
  readonly nudge: AnalysisNudge;
  readonly live: LiveUpdates;
  readonly selection = new Selection();
  readonly queues: TileQueues;
  private filter: CatalogFilter | null = null;
  /** The open archive's entries or the preview's items as the gallery shows them; null in catalog mode. */
  private local: GalleryItem[] | null = null;
  private readonly previews = new PreviewList();
  private readonly stopFeeding: () => void;

  constructor(private readonly env: GalleryModelEnv) {
    const { invoke } = env;
    this.queues = createTileQueues((archiveId) => invoke('get_archive_preview_by_id', { archiveId }));
    this.cache = new ItemDetailCache((ids) => getItemsByIds(invoke, ids));
    this.nudge = new AnalysisNudge((ids) => void prioritizeMetadataItems(invoke, ids));
    this.live = new LiveUpdates({
      setItems: (update) => this.client.setItems(update),
      scheduleCatalogRefresh: () => this.client.scheduleCatalogRefresh(),
      fetchItems: () => this.client.fetchItems(),
      cacheWatcherItems: (items) => this.cache.applyWatcherItems(items),
      cacheMetadataSyncs: (syncs) => this.cache.applyMetadataSyncs(syncs),
      filter: () => this.filter!,
      normalMode: () => this.local === null,
      mergesTemporaryItems: () => this.local === null && !this.filter?.folder_path,
      dropFromSelection: (ids) => this.selection.drop(ids),
      folderRemoved: env.folderRemoved,
      reloadWatchedFolders: env.reloadWatchedFolders,
    });
    this.client = new CatalogWindowClient({
      invoke,
      localItems: () => this.local,
      extraItems: () => (this.filter ? temporaryExtras(env.previewItems?.() ?? {}, this.filter) : []),
      isExcluded: this.live.isExcluded,
    });
    // The cache learns from every new list of the window: details of full items, flags of placeholders.
    let fed: GalleryItem[] | null = null;
    this.stopFeeding = this.client.subscribe(() => {
      const { items } = this.client.getState();
      if (items === fed) return;
      fed = items;
      this.cache.feedWindowItems(items);
    });
  }

  /** Takes the view's filter; true when the window was asked for anew. */
  setFilter(filter: CatalogFilter): boolean {
    // Covers queued for one view are not worth loading for the next (another title).
    const view = titleKey(filter);
    if (this.filter && titleKey(this.filter) !== view) this.queues.covers.clear();
    this.filter = filter;
    return this.client.setFilter(filter);
  }

  /** A preview folder's items as the grid shows them in the filter and sort of the view. */
  previewShown(scope: PreviewScope, items: readonly GalleryItem[], filter: CatalogFilter): GalleryItem[] {
    return this.previews.shown(scope, items, filter);
  }

  /**
   * The view's filter and the list of the page's own it shows instead of the catalog window (an archive's
   * entries, a preview's items; null for the catalog), taken together: entering or leaving such a list
   * usually changes the filter too, and the two ask for one answer, not one with the old list.
   */
  showView(filter: CatalogFilter, items: GalleryItem[] | null): void {
    const listChanged = items !== this.local && (items !== null || this.local !== null);
    this.local = items;
    if (!this.setFilter(filter) && listChanged) this.client.fetchItems();
  }

  /**
   * The folder's items leave the list and the detail cache (a media folder removed, a preview closed); a
   * window row is told by its cached details when it has them.
   */
  dropItemsInFolder(folder: string): void {
    const inside = (item: GalleryItem) => isInsideFolder(this.cache.resolveItem(item), folder);
    this.client.setItems((items) => withoutItems(items, inside));
    this.cache.forget((item) => isInsideFolder(item, folder));
  }

  /** Deleted items leave the list, the selection and the detail cache. */
  itemsDeleted(ids: readonly string[]): void {
    if (ids.length === 0) return;
    const gone = new Set(ids);
    const deleted = (item: GalleryItem) => gone.has(item.id);
    this.client.setItems((items) => withoutItems(items, deleted));
    this.selection.drop(gone);
    this.cache.forget(deleted);
  }

  follow(listen: ListenFn): () => void {
    return this.live.follow(listen);
  }

  /** Drags the tile out, or the selection it belongs to. */
  dragOut(item: GalleryItem): void {
    const items = new Map(this.client.getState().items.map((i) => [i.id, i]));
    const isEntry = (id: string) => {
      const known = items.get(id);
      return known !== undefined && isArchiveEntry(known);
    };
    void startNativeDrag(this.env.invoke, dragIds(item, this.selection.get(), isEntry));
  }

  dispose(): void {
    this.stopFeeding();
    this.client.dispose();
    this.nudge.cancel();
    this.queues.covers.clear();
  }
}

/** The list without the items the test picks; the same list when none is picked. */
function withoutItems(items: GalleryItem[], drop: (item: GalleryItem) => boolean): GalleryItem[] {
  const kept = items.filter((item) => !drop(item));
  return kept.length === items.length ? items : kept;
}
