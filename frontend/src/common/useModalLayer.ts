// A layer over the whole page that holds the keyboard while it is open: the focus moves into it, Tab and
// Shift+Tab go round its own controls, everything behind it is inert, and on closing the focus goes back
// to where it was when the layer opened.
import { useLayoutEffect, type RefObject } from 'react';

const TABBABLE = 'a[href], button, input, select, textarea, audio[controls], video[controls], [tabindex], [contenteditable]';

/** The layer's controls that Tab reaches, in their order. */
export function tabbablesIn(layer: HTMLElement): HTMLElement[] {
  return [...layer.querySelectorAll<HTMLElement>(TABBABLE)].filter(
    (element) =>
      element.tabIndex >= 0 &&
      !(element as HTMLButtonElement).disabled &&
      !element.closest('[inert]') &&
      // Shown: neither hidden itself nor under a hidden ancestor (engines without the check show all).
      (typeof element.checkVisibility !== 'function' || element.checkVisibility()),
  );
}

/**
 * Makes every element beside the layer and beside each of its ancestors inert; the answer gives back what
 * it changed. A layer opened over another leaves the other's own marks alone.
 */
function inertBehind(layer: HTMLElement): () => void {
  const changed: Element[] = [];
  for (let node: Element = layer; node.parentElement && node !== document.body; node = node.parentElement) {
    for (const sibling of node.parentElement.children) {
      if (sibling === node || sibling.hasAttribute('inert') || sibling instanceof HTMLScriptElement) continue;
      sibling.setAttribute('inert', '');
      changed.push(sibling);
    }
  }
  return () => {
    for (const element of changed) element.removeAttribute('inert');
  };
}

/** Open layers, the latest last: only that one keeps Tab inside itself. */
const open: HTMLElement[] = [];

/** Whether `a` comes before `b` in the document (an element comes before what it holds). */
function before(a: Node, b: Node): boolean {
  return (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
}

/** Where Tab (or Shift+Tab, `back`) goes from `from` among the layer's controls, round from end to start. */
export function nextTabStop(tabbables: readonly HTMLElement[], from: Node, back: boolean): HTMLElement | undefined {
  if (back) return tabbables.findLast((element) => before(element, from) && !element.contains(from)) ?? tabbables.at(-1);
  return tabbables.find((element) => before(from, element)) ?? tabbables[0];
}

function onTab(event: KeyboardEvent): void {
  const layer = open.at(-1);
  if (event.key !== 'Tab' || !layer) return;
  event.preventDefault();
  const next = nextTabStop(tabbablesIn(layer), document.activeElement ?? layer, event.shiftKey) ?? layer;
  next.focus();
}

/** While `active`, the element is a modal layer. */
export function useModalLayer(layer: RefObject<HTMLElement | null>, active = true): void {
  // From the commit that shows the layer, before it is painted: the keys pressed once it is on screen are its own.
  useLayoutEffect(() => {
    const element = layer.current;
    if (!active || !element) return;
    // The layer holds the focus itself only as the place Tab starts from: out of the tab order, no ring.
    if (!element.hasAttribute('tabindex')) {
      element.tabIndex = -1;
      element.style.outline = 'none';
    }
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (!element.contains(document.activeElement)) element.focus({ preventScroll: true });
    const restore = inertBehind(element);
    open.push(element);
    if (open.length === 1) document.addEventListener('keydown', onTab, true);
    return () => {
      open.splice(open.indexOf(element), 1);
      if (open.length === 0) document.removeEventListener('keydown', onTab, true);
      restore();
      // Back to the tile (or button) the layer was opened from, if it is still there to take it.
      if (opener && opener !== document.body && opener.isConnected) opener.focus({ preventScroll: true });
    };
  }, [layer, active]);
}
