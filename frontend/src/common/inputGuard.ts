// Keys and the context menu that the page keeps from the web view: no reload, print or source view by the
// keyboard, and the browser's menu only where text is edited or selected.

const CTRL_KEYS = new Set(['r', 'R', 'p', 'P', 'u', 'U']);

export function isSuppressedKey(event: Pick<KeyboardEvent, 'key' | 'ctrlKey'>): boolean {
  return event.key === 'F5' || (event.ctrlKey && CTRL_KEYS.has(event.key));
}

const NON_TEXT_INPUTS = new Set(['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit']);

/** Whether the event's target is where text is typed (an input, a text area, editable content). */
export function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLTextAreaElement) return true;
  if (target instanceof HTMLInputElement) return !NON_TEXT_INPUTS.has(target.type);
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  // Spelled out as well, for engines that do not compute isContentEditable.
  const host = target.closest('[contenteditable]');
  return host !== null && host.getAttribute('contenteditable') !== 'false';
}

export function allowsContextMenu(target: EventTarget | null, selection: Selection | null): boolean {
  if (isTextField(target)) return true;
  return (selection?.toString() ?? '') !== '';
}

/** Installs both handlers on the page; the returned function removes them (tests). */
export function installInputGuard(target: Window): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
    if (isSuppressedKey(event)) event.preventDefault();
  };
  const onContextMenu = (event: MouseEvent) => {
    if (!allowsContextMenu(event.target, target.getSelection())) event.preventDefault();
  };
  // Capture, so that no handler deeper in the page can let a reload through by stopping the event.
  target.addEventListener('keydown', onKeyDown, true);
  target.addEventListener('contextmenu', onContextMenu, true);
  return () => {
    target.removeEventListener('keydown', onKeyDown, true);
    target.removeEventListener('contextmenu', onContextMenu, true);
  };
}
