// The gallery's menus: the header's sort, low-resolution, calendar and subfolder menus and the tile menu. A
// press outside the header's menus and their buttons closes them and does nothing else; a click anywhere
// else (a key's click too) closes them as well; their own clicks stay inside them.
import { useCallback, useEffect, useState } from 'react';
import { insideMenuRoot, useClosingPress } from '../common/closingPress';
import { anyHeaderMenuOpen, CLOSED_MENUS, toggledMenu, withoutHeaderMenus, type GalleryMenus, type HeaderMenu } from '../gallery/menuModel';
import type { ContextMenuRequest } from '../gallery/TileContextMenu';
import type { GalleryItem } from '../media/types';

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
  const closeHeaderMenus = useCallback(() => setMenus(withoutHeaderMenus), []);
  // Any menu's button is the group's own: a press on it moves from one menu to the other.
  useClosingPress(anyHeaderMenuOpen(menus), insideMenuRoot, closeHeaderMenus);
  useEffect(() => {
    window.addEventListener('click', closeHeaderMenus);
    return () => window.removeEventListener('click', closeHeaderMenus);
  }, [closeHeaderMenus]);
  return { menus, closeMenus, closeContextMenu, closeCalendar, toggle, openContextMenu };
}

export type GalleryMenuState = ReturnType<typeof useGalleryMenus>;
