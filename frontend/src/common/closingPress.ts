// Menus and popovers close at a press outside them, and that press is the closing's alone: the tile, button,
// page or field under the pointer never sees it, so a user closing a menu does not also open what lies
// beneath. One mechanism for every menu of the page, so that they all behave alike.
import { useEffect } from 'react';
import { useLatest } from './useLatest';

/** Marks an element (a menu with its button) whose presses belong to an open menu group of the gallery header. */
export const MENU_ROOT_ATTRIBUTE = 'data-menu-root';
export const menuRootProps = { [MENU_ROOT_ATTRIBUTE]: '' } as const;

/** Whether a press landed inside an element carrying `MENU_ROOT_ATTRIBUTE`. */
export function insideMenuRoot(target: Node): boolean {
  const element = target instanceof Element ? target : target.parentElement;
  return element?.closest(`[${MENU_ROOT_ATTRIBUTE}]`) != null;
}

const PRESS_EVENTS = ['mousedown', 'pointerup', 'mouseup', 'contextmenu', 'click', 'auxclick'] as const;

let endTakenPress: (() => void) | null = null;

/**
 * Takes the rest of the press that `down` began from the page: its mouse-down (so the focus stays and no
 * slider moves), its context menu, its release and its click. The press ends with its click, with its
 * cancellation, once its release has been handled (a press released elsewhere makes no click), or when the
 * next press begins.
 */
function takePress(target: Window, down: PointerEvent): void {
  endTakenPress?.();
  down.preventDefault();
  down.stopPropagation();
  let released: ReturnType<typeof setTimeout> | undefined;
  const swallow = (event: Event) => {
    event.preventDefault();
    event.stopPropagation();
    if (event.type === 'click' || event.type === 'auxclick') end();
    // The click of a release comes in the same task as the release itself.
    else if (event.type === 'pointerup') released ??= setTimeout(end, 0);
  };
  const end = () => {
    clearTimeout(released);
    for (const name of PRESS_EVENTS) target.removeEventListener(name, swallow, true);
    target.removeEventListener('pointercancel', end, true);
    target.removeEventListener('pointerdown', end, true);
    if (endTakenPress === end) endTakenPress = null;
  };
  for (const name of PRESS_EVENTS) target.addEventListener(name, swallow, true);
  target.addEventListener('pointercancel', end, true);
  // A listener added while the press is dispatched on the window hears only the presses after it.
  target.addEventListener('pointerdown', end, true);
  endTakenPress = end;
}

/**
 * While `open`, a press of any button whose target `inside` does not claim closes the menu (`onClose`) and
 * is taken by the closing: a right press on a tile closes the menu without opening the tile's own.
 */
export function useClosingPress(open: boolean, inside: (target: Node) => boolean, onClose: () => void): void {
  const latest = useLatest({ inside, onClose });
  useEffect(() => {
    if (!open) return;
    const onPointerDown = (event: PointerEvent) => {
      if (event.target instanceof Node && latest.current.inside(event.target)) return;
      latest.current.onClose();
      takePress(window, event);
    };
    // Capture on the window: the closing comes before anything under the pointer acts on the press.
    window.addEventListener('pointerdown', onPointerDown, true);
    return () => window.removeEventListener('pointerdown', onPointerDown, true);
  }, [open, latest]);
}
