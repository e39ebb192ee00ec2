// What the grid's tiles and the tile menu ask of the gallery: the window's place and shifts, selection and
// drags, opening an item (an archive as its session or as a comic, anything else in the viewer over the
// gallery's list) and the menu's actions.
import { useCallback } from 'react';
import { downloadEntry, saveEntryAs } from '../archive/extract';
import { useChrome } from '../chrome/services';
import type { GalleryModel } from '../gallery/galleryModel';
import { copyImageFromUrl } from '../gallery/imageClipboard';
import type { ItemActions, ViewerHooks } from '../gallery/itemActions';
import type { MenuAction } from '../gallery/menuModel';
import { getItemsByIds } from '../media/backend';
import { buildMediaUrl } from '../media/mediaUrls';
import { isPlaceholder, type GalleryItem } from '../media/types';
import type { GalleryArchiveViews } from './useGalleryArchive';
import type { GalleryViewer } from './useGalleryModels';

export function useTileCommands(
  model: GalleryModel,
  actions: ItemActions,
  currentViewer: { readonly current: ViewerHooks },
  { archive, archiveView, comic }: GalleryArchiveViews,
) {
  const { invoke, settings: settingsStore } = useChrome();
  const onAnchor = useCallback((anchor: { id: string; viewportY: number }) => model.client.setCurrentAnchor(anchor), [model]);
  const onShift = useCallback((direction: 'prev' | 'next') => model.client.handleShiftWindow(direction), [model]);
  const onJump = useCallback((ratio: number) => model.client.handleJumpToRatio(ratio), [model]);
  const onToggleSelect = useCallback((item: GalleryItem) => model.selection.toggle(item.id), [model]);
  const onDragOut = useCallback((item: GalleryItem) => model.dragOut(item), [model]);
  const onOpen = useCallback(
    (item: GalleryItem) => {
      if (item.media_type === 'archive') {
        if (settingsStore.get()?.archive_default_comic_mode) comic.openArchiveAsComic(item);
        else void archive.controller.handleOpenArchiveSession(item);
        return;
      }
      const hooks = currentViewer.current as Partial<GalleryViewer>;
      if (!hooks.open) return;
      // Known details come along, so that stepping lands on placeholders as rarely as may be.
      const { items, windowOffset, totalCatalogCount } = model.client.getState();
      hooks.open(item, items.map(model.cache.resolveItem), { offset: windowOffset, total: Math.max(totalCatalogCount, items.length) });
      if (isPlaceholder(item)) {
        void getItemsByIds(invoke, [item.id]).then(([full]) => {
          if (full) hooks.detailsArrived?.(full);
        });
      }
    },
    [model, invoke, currentViewer, archive.controller, comic, settingsStore],
  );

  const onMenuAction = useCallback(
    (action: MenuAction, item: GalleryItem) => {
      switch (action) {
        case 'open-default':
          return void actions.openWithDefaultApp(item);
        case 'reveal':
          return void actions.reveal(item);
        case 'favorite':
          return void actions.toggleFavorite(item);
        case 'copy-file':
          return void actions.copyFile(item);
        case 'copy-path':
          return void actions.copyPath(item);
        case 'copy-prompt':
        case 'copy-workflow':
          return void actions.copyMetadata(item, action);
        case 'delete':
          return void actions.deleteOne(item);
        case 'open-viewer':
          return onOpen(item);
        case 'open-archive':
          return void archive.controller.handleOpenArchiveSession(item);
        case 'open-comic':
          if (item.media_type === 'archive') return comic.openArchiveAsComic(item);
          if (archiveView) return void comic.openArchiveView(archiveView, item);
          return void comic.openItem(item, model.client.getState().items, settingsStore.get()?.sort_by ?? 'date_desc');
        case 'download':
          return void downloadEntry(invoke, item);
        case 'save-as':
          return void saveEntryAs(invoke, item);
        case 'copy-image':
          // The menu shows its busy label until the copy is done.
          return copyImageFromUrl(buildMediaUrl(item));
        default:
          return undefined;
      }
    },
    [actions, onOpen, invoke, archive.controller, archiveView, comic, model, settingsStore],
  );
  return { onAnchor, onShift, onJump, onToggleSelect, onDragOut, onOpen, onMenuAction };
}
