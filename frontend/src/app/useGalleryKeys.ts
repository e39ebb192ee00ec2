// The gallery's keys: Escape closes the menus, then clears the selection, then leaves an archive; Delete
// moves the selection to the trash while the viewer is closed. The comic reader takes the keys while it is
// open, and a text field keeps its own.
import { useEffect } from 'react';
import { isTextField } from '../common/inputGuard';
import type { GalleryModel } from '../gallery/galleryModel';
import type { ItemActions, ViewerHooks } from '../gallery/itemActions';
import { deletesSelection, escapeAction, openMenusOf } from '../gallery/menuModel';
import type { GalleryArchiveViews } from './useGalleryArchive';
import type { GalleryMenuState } from './useGalleryMenus';

export function useGalleryKeys(
  { menus, closeMenus }: GalleryMenuState,
  model: GalleryModel,
  actions: ItemActions,
  currentViewer: { readonly current: ViewerHooks },
  { archive, archiveSession, comic }: GalleryArchiveViews,
): void {
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (isTextField(event.target) || comic.isOpen) return;
      if (event.key === 'Escape') {
        const action = escapeAction(openMenusOf(menus), model.selection.get().size, archiveSession !== null);
        if (action === 'close-menus') closeMenus();
        else if (action === 'clear-selection') model.selection.clear();
        else if (action === 'close-archive') void archive.controller.handleCloseArchiveSession();
      } else if (event.key === 'Delete') {
        if (deletesSelection(model.selection.get().size, currentViewer.current.isOpen())) void actions.deleteSelected();
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [menus, model, actions, closeMenus, currentViewer, archiveSession, archive.controller, comic.isOpen]);
}
