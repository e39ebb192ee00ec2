// The folder views' controller: watched folders being added, removed and expanded, temporary previews
// opened, merged with their chunks and watcher changes, closed and promoted.
import { Listeners } from '../common/listeners';
import type { FolderClient, FolderItem, SubfolderEntry } from './client';
import {
  appendNew,
  EMPTY_FOLDER_VIEWS,
  itemInFolder,
  mergeMetadataEntry,
  previewItemsAfterBatch,
  setWith,
  settleScan,
  withoutKey,
  type FolderViewsState,
  type MetadataSyncEntry,
  type PendingTempScan,
  type TempFolderRecord,
  type TempScanChunk,
} from './folderState';
import { folderName, overlapping, sameOrInside } from '../common/paths';

export const ALREADY_REGISTERING = 'このフォルダは登録中です';
export const PARENT_IN_USE = '既に登録済みの親フォルダを使用します';
export const PROMOTE_FAILED = 'メディアフォルダへの登録に失敗しました';
export const mergedMessage = (count: number) => `親フォルダに統合しました（${count}件の子フォルダ登録を吸収）`;

/** What the folder views ask of the gallery (which holds the tiles and their selection). */
export interface FolderGalleryHooks {
  refresh(): void;
  dropItemsInFolder(folder: string): void;
  clearTileSelection(): void;
  /** Deleted items leave the tile selection, and a viewer showing one closes. */
  itemsDeleted(ids: readonly string[]): void;
  /** Whether a folder, a temporary folder or an archive is the gallery's current view. */
  hasViewSelection?(): boolean;
  /**
   * The media folder the user chose in the sidebar (null: the whole gallery). The gallery filters by it, or
   * leaves an open archive toward it.
   */
  folderChosen?(folder: string | null): void;
  /** A preview chosen in the sidebar while an archive is shown: the gallery leaves the archive toward it. */
  tempFolderChosen?(folder: string): void;
  /** One coalesced refresh of the catalog window (the all-items view merges the previews' items). */
  scheduleCatalogRefresh?(): void;
}

export interface FolderEnv {
  client: FolderClient;
  showToast: (message: string) => void;
  /** Loads the page's catalog data again (the gallery and the reading history). */
  refresh: () => void;
  /** The catalog holds other items now (a preview became a media folder): the counts that follow it ask again. */
  catalogChanged?: () => void;
  now?: () => number;
}

const NO_GALLERY: Omit<FolderGalleryHooks, 'refresh'> = {
  dropItemsInFolder: () => {},
  clearTileSelection: () => {},
  itemsDeleted: () => {},
  folderChosen: () => {},
};

export class FolderViewsController {
  private state: FolderViewsState = EMPTY_FOLDER_VIEWS;
  private readonly listeners = new Listeners();
  private readonly pendingTemp = new Map<string, PendingTempScan>();
  private readonly deletedDuringScan = new Map<string, { generation: number; ids: Set<string> }>();
  private readonly sessionMetadata = new Map<string, MetadataSyncEntry>();
  private readonly promotions = new Set<string>();
  /** The latest subfolder request per folder: an answer overtaken by a later request is dropped. */
  private readonly subfolderRequests = new Map<string, number>();
  private readonly now: () => number;

  private galleryHooks: Omit<FolderGalleryHooks, 'refresh'> = NO_GALLERY;
  private readonly gallery: FolderGalleryHooks;

  constructor(private readonly env: FolderEnv) {
    this.now = env.now ?? Date.now;
    this.gallery = {
      refresh: () => env.refresh(),
      dropItemsInFolder: (folder) => this.galleryHooks.dropItemsInFolder(folder),
      clearTileSelection: () => this.galleryHooks.clearTileSelection(),
      itemsDeleted: (ids) => this.galleryHooks.itemsDeleted(ids),
      hasViewSelection: () => this.galleryHooks.hasViewSelection?.() ?? false,
      folderChosen: (folder) => this.galleryHooks.folderChosen?.(folder),
      tempFolderChosen: (folder) => this.galleryHooks.tempFolderChosen?.(folder),
      scheduleCatalogRefresh: () => (this.galleryHooks.scheduleCatalogRefresh ?? this.env.refresh)(),
    };
  }

  /** The gallery hands over what it does for the folder views; the answer takes it back. */
  connectGallery(hooks: Omit<FolderGalleryHooks, 'refresh'>): () => void {
    this.galleryHooks = hooks;
    return () => {
      if (this.galleryHooks === hooks) this.galleryHooks = NO_GALLERY;
    };
  }

  get = (): FolderViewsState => this.state;
  subscribe = this.listeners.subscribe;

  private update(patch: Partial<FolderViewsState>): void {
    const before = this.state.selectedFolder;
    this.state = { ...this.state, ...patch };
    this.listeners.emit();
    if (this.state.selectedFolder !== before) this.gallery.folderChosen!(this.state.selectedFolder);
  }

  /**
   * The folder the gallery filters by, when it changed there (a removed filter chip, the settings loaded, an
   * archive left): the sidebar marks it without handing it back.
   */
  showSelectedFolder(folder: string | null): void {
    if (this.state.selectedFolder === folder) return;
    this.state = { ...this.state, selectedFolder: folder };
    this.listeners.emit();
  }

  /**
   * The preview the gallery shows, when it changed there (a removed chip, the filters cleared, an archive
   * entered or left): the sidebar marks it, and a chosen preview takes the place of the media folder.
   */
  showSelectedTempFolder(path: string | null): void {
    if (this.state.selectedTempFolder === path) return;
    this.update(path === null ? { selectedTempFolder: null } : { selectedTempFolder: path, selectedFolder: null });
  }

  setWatchedFolders(watchedFolders: string[]): void {
    this.update({ watchedFolders });
  }

  async reloadWatchedFolders(): Promise<void> {
    this.update({ watchedFolders: await this.env.client.getWatchedFolders() });
  }

  // ---- watched folders ----

  /** The add button of the media folder list. Failures end it silently; the row shows the error. */
  async addWatchedFolder(): Promise<void> {
    try {
      const chosen = await this.env.client.pickFolder();
      if (!chosen) return;
      if (this.previewScanOverlaps(chosen)) return;
      if ([...this.state.pendingCleanups].some((f) => overlapping(f, chosen))) return;
      const temp = this.state.tempFolders.find((t) => overlapping(t.path, chosen));
      if (temp) {
        this.showTempFolder(temp.path);
        return;
      }
      const parent = this.state.watchedFolders.find((w) => sameOrInside(chosen, w));
      if (parent) {
        this.showFolder(parent);
        this.env.showToast(PARENT_IN_USE);
        return;
      }
      this.showFolder(chosen);
      const children = this.state.watchedFolders.filter((w) => w !== chosen && sameOrInside(w, chosen));
      await this.scanFolder(chosen);
      if (children.length > 0) this.env.showToast(mergedMessage(children.length));
      await this.reloadWatchedFolders();
      this.gallery.refresh();
    } catch {
      // The folder's row shows what went wrong.
    }
  }

  /** The folder activity's scan: the row shows the registration until the scan answers. */
  async scanFolder(path: string): Promise<void> {
    const running = this.state.operations[path];
    if (running && running.phase !== 'error') throw ALREADY_REGISTERING;
    this.update({ operations: { ...this.state.operations, [path]: { phase: 'registering' } } });
    this.update({ operations: { ...this.state.operations, [path]: { phase: 'scanning' } } });
    try {
      await this.env.client.scanFolder(path);
    } catch (error) {
      this.update({ operations: { ...this.state.operations, [path]: { phase: 'error', error: String(error) } } });
      throw error;
    }
    const watchedFolders = this.state.watchedFolders.includes(path) ? this.state.watchedFolders : [...this.state.watchedFolders, path];
    this.update({ watchedFolders, operations: withoutKey(this.state.operations, path) });
  }

  async removeWatchedFolder(path: string): Promise<void> {
    try {
      await this.env.client.removeWatchedFolder(path);
      this.update({ operations: withoutKey(this.state.operations, path) });
      await this.reloadWatchedFolders();
      this.forgetFolder(path);
    } catch {
      // The row stays; the user can try again.
    }
  }

  private forgetFolder(path: string): void {
    this.gallery.dropItemsInFolder(path);
    if (this.state.selectedFolder !== null && sameOrInside(this.state.selectedFolder, path)) this.update({ selectedFolder: null });
  }

  /** Collapses an expanded row, else loads its subfolders afresh and expands it. */
  async toggleExpanded(path: string): Promise<void> {
    if (this.state.expanded.has(path)) {
      this.update({ expanded: setWith(this.state.expanded, path, false) });
      return;
    }
    const entries = await this.requestSubfolders(path);
    if (entries)
      this.update({ subfolders: { ...this.state.subfolders, [path]: entries }, expanded: setWith(this.state.expanded, path, true) });
  }

  /** The catalog's items changed: every expanded row asks for its subfolders' counts again. */
  async reloadExpandedSubfolders(): Promise<void> {
    await Promise.all(
      [...this.state.expanded].map(async (path) => {
        const entries = await this.requestSubfolders(path);
        if (entries && this.state.expanded.has(path)) this.update({ subfolders: { ...this.state.subfolders, [path]: entries } });
      }),
    );
  }

  /** The folder's subfolders, or null when a later request for the folder was made meanwhile. */
  private async requestSubfolders(path: string): Promise<SubfolderEntry[] | null> {
    const request = (this.subfolderRequests.get(path) ?? 0) + 1;
    this.subfolderRequests.set(path, request);
    const entries = await this.env.client.getSubfolders(path);
    return this.subfolderRequests.get(path) === request ? entries : null;
  }

  /** A row click: selects the folder, or deselects it when it is (or holds) the selection. */
  selectFolder(path: string, foldCase = true): void {
    const selected = this.state.selectedFolder;
    if (selected !== null && sameOrInside(selected, path, foldCase)) this.update({ selectedFolder: null });
    else this.update({ selectedFolder: path, selectedTempFolder: null });
    this.gallery.clearTileSelection();
  }

  private showFolder(path: string): void {
    this.update({ selectedFolder: path, selectedTempFolder: null });
    this.gallery.clearTileSelection();
  }

  private showTempFolder(path: string): void {
    this.update({ selectedTempFolder: path, selectedFolder: null });
    this.gallery.clearTileSelection();
    this.gallery.tempFolderChosen!(path);
  }

  // ---- temporary previews ----

  /** The add button of the preview list. Any failure ends it silently. */
  async openTempPreview(): Promise<void> {
    let chosen: string | null = null;
    let buffer: PendingTempScan | null = null;
    try {
      chosen = await this.env.client.pickFolder();
      if (!chosen) return;
      const path = chosen;
      if (this.previewScanOverlaps(path)) return;
      const open = this.state.tempFolders.find((t) => sameOrInside(path, t.path));
      if (open) {
        this.showTempFolder(open.path);
        return;
      }
      const watched = this.state.watchedFolders.find((w) => overlapping(w, path));
      if (watched) {
        this.showFolder(watched);
        return;
      }
      const inside = this.state.tempFolders.filter((t) => t.path !== path && sameOrInside(t.path, path));
      if (inside.length > 0) {
        await Promise.all(inside.map((t) => this.env.client.unwatchTempFolder(t.path)));
        this.dropTempFolders((p) => inside.some((t) => t.path === p));
      }
      buffer = { chunks: [], created: new Map(), deleted: new Set() };
      this.pendingTemp.set(path, buffer);
      const result = await this.env.client.scanTempFolder(path);
      if (this.pendingTemp.get(path) !== buffer) return;
      this.pendingTemp.delete(path);

      const settled = settleScan(result, buffer);
      let items = settled.items;
      const { complete, total } = settled;
      if (!complete) this.deletedDuringScan.set(path, { generation: result.generation, ids: new Set(buffer.deleted) });
      items = items.map((item) => this.asTempItem(item));

      const record: TempFolderRecord = {
        id: `temp-${this.now()}`,
        name: folderName(path),
        path,
        item_count: items.length,
        total_files: total,
        is_scanning: !complete,
        generation: result.generation,
      };
      const replaced = (p: string) => sameOrInside(p, path);
      const tempItems: Record<string, FolderItem[]> = {};
      for (const [p, list] of Object.entries(this.state.tempItems)) if (!replaced(p)) tempItems[p] = list;
      tempItems[path] = items;
      this.update({ tempFolders: [...this.state.tempFolders.filter((t) => !replaced(t.path)), record], tempItems });
      this.showTempFolder(path);
    } catch {
      if (chosen !== null && buffer !== null && this.pendingTemp.get(chosen) === buffer) this.pendingTemp.delete(chosen);
    }
  }

  /** A preview whose scan is still awaited holds or lies in `path`. */
  private previewScanOverlaps(path: string): boolean {
    for (const folder of this.pendingTemp.keys()) if (overlapping(folder, path)) return true;
    return false;
  }

  private asTempItem(item: FolderItem): FolderItem {
    const entry = this.sessionMetadata.get(item.id);
    const merged = entry ? mergeMetadataEntry(item, entry) : item;
    return merged.is_temp === true ? merged : { ...merged, is_temp: true };
  }

  private dropTempFolders(drop: (path: string) => boolean): void {
    const tempItems: Record<string, FolderItem[]> = {};
    for (const [p, list] of Object.entries(this.state.tempItems)) if (!drop(p)) tempItems[p] = list;
    this.update({ tempFolders: this.state.tempFolders.filter((t) => !drop(t.path)), tempItems });
  }

  /** A row click on a preview: selects it, or deselects it when it was selected. */
  selectTempFolder(path: string): void {
    const next = this.state.selectedTempFolder === path ? null : path;
    this.update(next === null ? { selectedTempFolder: null } : { selectedTempFolder: next, selectedFolder: null });
    this.gallery.clearTileSelection();
    if (next !== null) this.gallery.tempFolderChosen!(next);
  }

  async cancelTempScan(path: string): Promise<void> {
    await this.env.client.cancelTempScan(path);
    await this.closeTempFolder(path);
  }

  async closeTempFolder(path: string): Promise<void> {
    this.pendingTemp.delete(path);
    this.deletedDuringScan.delete(path);
    await this.env.client.unwatchTempFolder(path);
    this.dropTempFolders((p) => p === path);
    this.gallery.dropItemsInFolder(path);
    if (this.state.selectedTempFolder === path) this.update({ selectedTempFolder: null });
    this.gallery.refresh();
  }

  async promoteTempFolder(path: string): Promise<void> {
    const record = this.state.tempFolders.find((t) => t.path === path);
    if (!record || record.is_scanning || this.promotions.has(path)) return;
    this.promotions.add(path);
    try {
      await this.env.client.promoteTempFolder(path, record.generation);
      const current = this.state.tempFolders.find((t) => t.path === path);
      if (current && current.generation === record.generation) {
        this.update({
          tempFolders: this.state.tempFolders.filter((t) => !(t.path === path && t.generation === record.generation)),
          tempItems: withoutKey(this.state.tempItems, path),
          selectedTempFolder: this.state.selectedTempFolder === path ? null : this.state.selectedTempFolder,
          selectedFolder: path,
        });
        this.gallery.clearTileSelection();
      }
      this.env.catalogChanged?.();
      await this.reloadWatchedFolders();
      this.gallery.refresh();
    } catch {
      this.env.showToast(PROMOTE_FAILED);
    } finally {
      this.promotions.delete(path);
    }
  }

  // ---- events ----

  scanFirstChunk(): void {
    void this.reloadWatchedFolders().then(() => this.gallery.refresh());
  }

  folderUnwatched(folderPath: string, cleanupPending: boolean): void {
    this.update({
      pendingCleanups: cleanupPending ? setWith(this.state.pendingCleanups, folderPath, true) : this.state.pendingCleanups,
      watchedFolders: this.state.watchedFolders.filter((w) => w !== folderPath),
    });
    this.forgetFolder(folderPath);
  }

  cleanupComplete(folderPath: string): void {
    this.update({ pendingCleanups: setWith(this.state.pendingCleanups, folderPath, false) });
  }

  cleanupFailed(folderPath: string): void {
    this.cleanupComplete(folderPath);
    this.gallery.refresh();
  }

  /** Whether the gallery leaves an item out while its folder's clean-up runs. */
  hiddenByCleanup(item: FolderItem): boolean {
    for (const folder of this.state.pendingCleanups) if (itemInFolder(item, folder)) return true;
    return false;
  }

  tempScanChunk(chunk: TempScanChunk): void {
    const pending = this.pendingTemp.get(chunk.folder_path);
    if (pending) {
      pending.chunks.push(chunk);
      return;
    }
    const record = this.state.tempFolders.find((t) => t.path === chunk.folder_path);
    if (!record || record.generation !== chunk.generation) return;
    const deleted = this.deletedDuringScan.get(chunk.folder_path);
    const dropped = deleted && deleted.generation === chunk.generation ? deleted.ids : null;
    const fresh = chunk.items.filter((item) => !dropped?.has(item.id)).map((item) => this.asTempItem(item));
    const items = appendNew(this.state.tempItems[chunk.folder_path] ?? [], fresh);
    this.update({
      tempFolders: this.state.tempFolders.map((t) =>
        t === record ? { ...t, total_files: chunk.total, is_scanning: !chunk.is_complete, item_count: items.length } : t,
      ),
      tempItems: { ...this.state.tempItems, [chunk.folder_path]: items },
    });
    if (chunk.is_complete) this.deletedDuringScan.delete(chunk.folder_path);
    if (!this.state.selectedFolder && !this.state.selectedTempFolder && !this.gallery.hasViewSelection!()) {
      this.gallery.scheduleCatalogRefresh!();
    }
  }

  /** The temporary-folder part of the watcher's catalog batch. */
  batchSync(created: readonly FolderItem[], deletedIds: readonly string[]): void {
    for (const [folder, buffer] of this.pendingTemp) {
      for (const id of deletedIds) {
        buffer.deleted.add(id);
        buffer.created.delete(id);
      }
      for (const item of created) {
        if (!itemInFolder(item, folder)) continue;
        buffer.created.set(item.id, item);
        buffer.deleted.delete(item.id);
      }
    }
    for (const record of this.state.tempFolders) {
      if (!record.is_scanning) continue;
      let entry = this.deletedDuringScan.get(record.path);
      if (!entry || entry.generation !== record.generation) {
        entry = { generation: record.generation, ids: new Set() };
        this.deletedDuringScan.set(record.path, entry);
      }
      for (const id of deletedIds) entry.ids.add(id);
      for (const item of created) if (itemInFolder(item, record.path)) entry.ids.delete(item.id);
    }
    if (this.state.tempFolders.length > 0) {
      const tempItems = previewItemsAfterBatch(this.state.tempFolders, this.state.tempItems, created, deletedIds);
      this.update({
        tempItems,
        tempFolders: this.state.tempFolders.map((t) => ({ ...t, item_count: tempItems[t.path]?.length ?? 0 })),
      });
    }
    if (deletedIds.length > 0) this.gallery.itemsDeleted(deletedIds);
  }

  /** The temporary-folder part of the analysis's item sync. */
  metadataSync(entries: readonly MetadataSyncEntry[]): void {
    if (entries.length === 0) return;
    const byId = new Map<string, MetadataSyncEntry>();
    for (const entry of entries) {
      this.sessionMetadata.set(entry.id, entry);
      byId.set(entry.id, entry);
    }
    let changed = false;
    const tempItems: Record<string, FolderItem[]> = {};
    for (const [path, list] of Object.entries(this.state.tempItems)) {
      let listChanged = false;
      const next = list.map((item) => {
        const entry = byId.get(item.id);
        const merged = entry ? mergeMetadataEntry(item, entry) : item;
        if (merged !== item) listChanged = true;
        return merged;
      });
      tempItems[path] = listChanged ? next : list;
      changed ||= listChanged;
    }
    if (changed) this.update({ tempItems });
  }
}
