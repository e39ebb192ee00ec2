// What the selection bar, the context menu and the keys do to items: favourites, re-analysis, the recycle
// bin and the desktop's file actions, with the gallery's list, the selection and the viewer kept in step.
import {
  batchDeleteToTrash,
  copyItemPath,
  deleteToTrash,
  getItemMetadata,
  itemFileAction,
  prioritizeMetadataItems,
  toggleFavorite,
} from '../media/backend';
import type { Selection } from './galleryModel';
import { metadataCopyText } from './menuModel';
import { isArchiveEntry, type GalleryItem, type InvokeFn } from '../media/types';

export const FAVORITE_FAILED = 'お気に入りの保存に失敗しました';
export const favoritesFailed = (failures: number) => `お気に入りの保存に失敗しました（${failures}件）`;
export const reanalysisStarted = (count: number) => `${count}件のアイテムの再解析を開始しました`;

/**
 * What the gallery tells the media viewer, which keeps its own list and open item; a page without a viewer
 * leaves these out.
 */
export interface ViewerHooks {
  /** Whether the viewer shows an item (Delete then belongs to the viewer). */
  isOpen(): boolean;
  favoriteChanged(id: string, isFavorite: boolean): void;
  /** The items went to the recycle bin: the viewer drops them and moves on, or closes. */
  itemsDeleted(ids: ReadonlySet<string>): void;
}

export const NO_VIEWER: ViewerHooks = {
  isOpen: () => false,
  favoriteChanged: () => {},
  itemsDeleted: () => {},
};

export interface ItemActionsEnv {
  invoke: InvokeFn;
  showToast: (message: string) => void;
  /** The window's items, to tell temporary items and archive entries among the selected ids. */
  items: () => readonly GalleryItem[];
  setItems: (update: (items: GalleryItem[]) => GalleryItem[]) => void;
  scheduleCatalogRefresh: () => void;
  /** The catalog holds other items now (some went to the recycle bin): the counts that follow it ask again. */
  catalogChanged: () => void;
  selection: Selection;
  viewer: () => ViewerHooks;
  writeText: (text: string) => Promise<unknown>;
}

/** Items the catalog keeps a favourite flag for: not temporary, not inside an archive. */
const takesFavorite = (item: GalleryItem | undefined) => !item || (!item.is_temp && !isArchiveEntry(item));

export class ItemActions {
  constructor(private readonly env: ItemActionsEnv) {}

  private byId(): Map<string, GalleryItem> {
    return new Map(this.env.items().map((item) => [item.id, item]));
  }

  private setFavorites(ids: ReadonlySet<string>, value: boolean): void {
    this.env.setItems((items) => {
      if (!items.some((item) => ids.has(item.id) && item.is_favorite !== value)) return items;
      return items.map((item) => (ids.has(item.id) ? { ...item, is_favorite: value } : item));
    });
    const viewer = this.env.viewer();
    for (const id of ids) viewer.favoriteChanged(id, value);
  }

  private removeItems(ids: ReadonlySet<string>): void {
    this.env.setItems((items) => (items.some((item) => ids.has(item.id)) ? items.filter((item) => !ids.has(item.id)) : items));
    this.env.viewer().itemsDeleted(ids);
    this.env.selection.drop(ids);
  }

  async toggleFavorite(item: GalleryItem): Promise<void> {
    if (!takesFavorite(item)) return;
    const value = !item.is_favorite;
    try {
      await toggleFavorite(this.env.invoke, item.id, value);
    } catch {
      this.env.showToast(FAVORITE_FAILED);
      return;
    }
    this.env.scheduleCatalogRefresh();
    this.setFavorites(new Set([item.id]), value);
  }

  /** Favours every selected item the catalog keeps, one call each, in turn. */
  async favoriteSelected(): Promise<void> {
    const known = this.byId();
    const ids = [...this.env.selection.get()].filter((id) => takesFavorite(known.get(id)));
    const done = new Set<string>();
    let failures = 0;
    for (const id of ids) {
      try {
        await toggleFavorite(this.env.invoke, id, true);
        done.add(id);
      } catch {
        failures++;
      }
    }
    if (done.size > 0) {
      this.setFavorites(done, true);
      this.env.scheduleCatalogRefresh();
    }
    if (failures > 0) this.env.showToast(favoritesFailed(failures));
  }

  async reanalyzeSelected(): Promise<void> {
    const ids = [...this.env.selection.get()];
    if (ids.length === 0) return;
    await prioritizeMetadataItems(this.env.invoke, ids, true);
    this.env.showToast(reanalysisStarted(ids.length));
    this.env.selection.clear();
  }

  async deleteOne(item: GalleryItem): Promise<void> {
    if (isArchiveEntry(item)) return;
    if (!(await deleteToTrash(this.env.invoke, item.id))) return;
    this.env.scheduleCatalogRefresh();
    this.env.catalogChanged();
    this.removeItems(new Set([item.id]));
  }

  async deleteSelected(): Promise<void> {
    const known = this.byId();
    const ids = [...this.env.selection.get()].filter((id) => {
      const item = known.get(id);
      return !item || !isArchiveEntry(item);
    });
    if (ids.length === 0) return;
    if (!(await batchDeleteToTrash(this.env.invoke, ids))) return;
    this.env.scheduleCatalogRefresh();
    this.env.catalogChanged();
    this.removeItems(new Set(ids));
  }

  openWithDefaultApp(item: GalleryItem): Promise<void> {
    return itemFileAction(this.env.invoke, 'open_item_with_default_app', item.id);
  }

  reveal(item: GalleryItem): Promise<void> {
    return itemFileAction(this.env.invoke, 'show_item_in_explorer', item.id);
  }

  copyFile(item: GalleryItem): Promise<void> {
    return itemFileAction(this.env.invoke, 'copy_item_to_clipboard', item.id);
  }

  copyPath(item: GalleryItem): Promise<void> {
    return copyItemPath(this.env.invoke, item.id, this.env.writeText);
  }

  /** Copies the prompt or the workflow; every failure just ends the copy. */
  async copyMetadata(item: GalleryItem, action: 'copy-prompt' | 'copy-workflow'): Promise<void> {
    try {
      const text = await metadataCopyText(item, action, () => getItemMetadata(this.env.invoke, item));
      if (text !== null) await this.env.writeText(text);
    } catch {
      // Nothing was copied.
    }
  }
}
