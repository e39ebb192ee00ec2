// The menu of a tile: placed at the pointer inside the window, closed by Escape (the gallery's keys), a
// press outside it (which then does nothing else), the user scrolling the grid, or the pointer
// leaving the tile and the menu. An entry that takes a while (the picture copy) keeps the menu open under
// its busy label until it is done.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useClosingPress } from '../common/closingPress';
import { useLatest } from '../common/useLatest';
import { copyEntryState, menuEntries, menuPosition, PointerLeave, type MenuAction, type MenuOptions } from './menuModel';
import type { GalleryItem } from '../media/types';

export interface ContextMenuRequest {
  item: GalleryItem;
  x: number;
  y: number;
  /** The tile the menu belongs to. */
  element: HTMLElement;
}

interface Props {
  request: ContextMenuRequest;
  options: MenuOptions;
  /** Answers a promise for an action the menu waits for (entries with a busy label). */
  onAction: (action: MenuAction, item: GalleryItem) => void | Promise<unknown>;
  onClose: () => void;
}

const boxOf = (element: Element | null) => {
  if (!element || !element.isConnected) return null;
  const { left, top, right, bottom } = element.getBoundingClientRect();
  return { left, top, right, bottom };
};

export function TileContextMenu({ request, options, onAction, onClose }: Props) {
  const menu = useRef<HTMLDivElement>(null);
  const { item } = request;
  const position = menuPosition(request.x, request.y, window.innerWidth, window.innerHeight);
  // The entry at work, for the request it was chosen on: a menu opened meanwhile on another tile is not busy.
  const [busy, setBusy] = useState<{ request: ContextMenuRequest; action: MenuAction } | null>(null);
  const shown = useLatest(request);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // The tile takes the focus back, so that a view the entry opens returns it there.
  const close = () => {
    if (request.element.isConnected) request.element.focus({ preventScroll: true });
    onClose();
  };

  useLayoutEffect(() => {
    menu.current?.focus();
  }, [request]);

  useClosingPress(true, (target) => menu.current?.contains(target) ?? false, onClose);

  useEffect(() => {
    const leave = new PointerLeave();
    const onPointerMove = (event: PointerEvent) => {
      if (leave.move(event.clientX, event.clientY, [boxOf(request.element), boxOf(menu.current)])) onClose();
    };
    window.addEventListener('pointermove', onPointerMove);
    return () => window.removeEventListener('pointermove', onPointerMove);
  }, [request, onClose]);

  // The menu fits the room its placement leaves: 200 px wide and, with its longest list (nine entries and
  // three separators), less than 320 px tall.
  return (
    <div
      ref={menu}
      role="menu"
      tabIndex={-1}
      data-testid="tile-context-menu"
      style={{ left: position.x, top: position.y }}
      onContextMenu={(event) => event.preventDefault()}
      className="fixed z-50 w-50 rounded-lg border border-border bg-surface py-1 text-sm shadow-2xl outline-none"
    >
      {menuEntries(item, options).map((entry, i) => {
        if (entry === 'separator') return <div key={`s${i}`} role="separator" className="my-1 border-t border-border" />;
        const copy = entry.action === 'copy-prompt' || entry.action === 'copy-workflow' ? copyEntryState(item, entry.action) : null;
        const working = busy !== null && busy.request === request && busy.action === entry.action;
        return (
          <button
            key={entry.action}
            type="button"
            role="menuitem"
            disabled={(copy !== null && !copy.enabled) || working}
            title={copy?.title}
            onClick={() => {
              if (!entry.busyLabel) {
                close();
                void onAction(entry.action, item);
                return;
              }
              setBusy({ request, action: entry.action });
              void Promise.resolve(onAction(entry.action, item))
                .catch(() => undefined)
                .then(() => {
                  // Closed or moved to another tile meanwhile: that menu is not this entry's to close.
                  if (!mounted.current || shown.current !== request) return;
                  setBusy(null);
                  close();
                });
            }}
            className={`block w-full px-3 py-1.25 text-left hover:bg-fg/10 disabled:cursor-default disabled:opacity-40 disabled:hover:bg-transparent ${
              entry.action === 'delete' ? 'text-danger' : 'text-fg'
            }`}
          >
            {working ? entry.busyLabel : entry.label}
          </button>
        );
      })}
    </div>
  );
}
