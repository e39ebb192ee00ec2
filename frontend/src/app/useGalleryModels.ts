// The gallery's models, made once per screen: the list's model (window, live updates, previews, selection),
// the page's own media viewer, and the item actions, which always reach the viewer shown now.
import { useState } from 'react';
import { useChrome } from '../chrome/services';
import { copyText } from '../common/clipboard';
import { sameOrInside } from '../common/paths';
import { useLatest } from '../common/useLatest';
import { GalleryModel } from '../gallery/galleryModel';
import { ItemActions, type ViewerHooks } from '../gallery/itemActions';
import { getItemsByIds } from '../media/backend';
import type { PreviewItems } from '../media/localMode';
import type { GalleryItem } from '../media/types';
import { useBootController } from '../page/BootContext';
import { ViewerController, type ListPlace } from '../viewer/viewerController';

export interface GalleryViewer extends ViewerHooks {
  /**
   * Shows the item over the list it was opened from (the gallery's items at that moment), a window at
   * `place` of the whole filtered list.
   */
  open(item: GalleryItem, list: readonly GalleryItem[], place?: ListPlace): void;
  /** The full item of a placeholder that was opened; shown if it is still the one on screen. */
  detailsArrived(item: GalleryItem): void;
}

export function useGalleryModels(viewer: GalleryViewer | undefined) {
  const { invoke, settings: settingsStore, notices, folders, catalogChanges } = useChrome();
  const boot = useBootController();
  const [model] = useState(
    () =>
      new GalleryModel({
        invoke,
        folderRemoved: (folder) => {
          const selected = settingsStore.get()?.selected_folder;
          if (selected && sameOrInside(selected, folder)) settingsStore.update({ selected_folder: undefined });
        },
        reloadWatchedFolders: () => void boot.reloadWatchedFolders(),
        // The folder views hold the previews' items in the back end's item form, which is the gallery's.
        previewItems: () => folders.get().tempItems as unknown as PreviewItems,
      }),
  );
  const [ownViewer] = useState(
    () =>
      new ViewerController(
        (ids) => getItemsByIds(invoke, ids),
        async (id) => {
          const moved = await model.client.moveAround(id);
          return moved && { items: moved.items.map(model.cache.resolveItem), offset: moved.windowOffset, total: moved.totalCatalogCount };
        },
      ),
  );
  // The viewer may change between renders; the operations always reach the current one.
  const shownViewer: ViewerHooks = viewer ?? ownViewer;
  const currentViewer = useLatest(shownViewer);
  const [actions] = useState(
    () =>
      new ItemActions({
        invoke,
        showToast: notices.show,
        items: () => model.client.getState().items,
        setItems: (update) => model.client.setItems(update),
        scheduleCatalogRefresh: () => model.client.scheduleCatalogRefresh(),
        catalogChanged: catalogChanges.changed,
        selection: model.selection,
        viewer: () => currentViewer.current,
        writeText: copyText,
      }),
  );
  return { model, ownViewer, shownViewer, currentViewer, actions };
}
