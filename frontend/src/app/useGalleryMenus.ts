// The gallery's menus (the header's sort, low-resolution, calendar and subfolder menus and the tile menu)
// and its keys: a click anywhere closes the header's menus, whose own clicks stay inside them; Escape closes
// the menus, then clears the selection, then leaves an archive; Delete moves the selection to the trash
// while the viewer is closed. The comic reader takes the keys while it is open.
import { useCallback, useEffect, useState } from 'react';
import { isTextField } from '../common/inputGuard';
import type { GalleryModel } from '../gallery/galleryModel';
import type { ItemActions, ViewerHooks } from '../gallery/itemActions';
import {
  CLOSED_MENUS,
  deletesSelection,
  escapeAction,
  openMenusOf,
  toggledMenu,
  withoutHeaderMenus,
  type GalleryMenus,
  type HeaderMenu,
} from '../gallery/menuModel';
import type { ContextMenuRequest } from '../gallery/TileContextMenu';
import type { GalleryItem } from '../media/types';
import type { GalleryArchiveViews } from './useGalleryArchive';

export function useGalleryMenus() {
  const [menus, setMenus] = useState<GalleryMenus<ContextMenuRequest>>(CLOSED_MENUS);
  const closeMenus = useCallback(() => setMenus((m) => (m === CLOSED_MENUS ? m : CLOSED_MENUS)), []);
  const closeContextMenu = useCallback(() => setMenus((m) => (m.context ? { ...m, context: null } : m)), []);
  const closeCalendar = useCallback(() => setMenus((m) => ({ ...m, calendar: false })), []);
  const toggle = useCallback((menu: HeaderMenu) => setMenus((m) => toggledMenu(m, menu)), []);
  const openContextMenu = useCallback(
    (item: GalleryItem, x: number, y: number, element: HTMLElement) => setMenus({ ...CLOSED_MENUS, context: { item, x, y, element } }),
    [],
  );
  useEffect(() => {
    const onClick = () => setMenus(withoutHeaderMenus);
    window.addEventListener('click', onClick);
    return () => window.removeEventListener('click', onClick);
  }, []);
  return { menus, closeMenus, closeContextMenu, closeCalendar, toggle, openContextMenu };
}

export type GalleryMenuState = ReturnType<typeof useGalleryMenus>;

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
