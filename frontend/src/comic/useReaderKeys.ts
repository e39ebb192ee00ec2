// The reader's keys on the window, not while the focus is in a text or choice field: each key's action by
// the reading direction. Handled keys lose the browser's own action, except the view-mode digits and the
// folder keys when there is no folder to step to.
import { useLayoutEffect } from 'react';
import { isTextField } from '../common/inputGuard';
import { useLatest } from '../common/useLatest';
import { keepsDefaultAction, readerKeyAction, type ReaderAction } from './readerModel';

type FolderAction = 'folder-prev' | 'folder-next';

export type ReaderKeyHandlers = Record<Exclude<ReaderAction, FolderAction>, (event: KeyboardEvent) => void> & {
  /** Steps to the previous (-1) or next (1) folder; answers whether there was one. */
  folderStep: (step: -1 | 1) => boolean;
  /** A turning key let go. */
  release: () => void;
};

function isChoiceField(target: EventTarget | null): boolean {
  return isTextField(target) || target instanceof HTMLSelectElement;
}

export function useReaderKeys(rightToLeft: boolean, handlers: ReaderKeyHandlers) {
  const keys = useLatest({ rightToLeft, handlers });
  // Listening from the commit that shows the reader: opened by an answer rather than a click, it is on
  // screen before passive effects run, and a key pressed meanwhile would go to the page beneath.
  useLayoutEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (isChoiceField(event.target)) return;
      const action = readerKeyAction(event.key, event.shiftKey, keys.current.rightToLeft);
      if (!action) return;
      const run = keys.current.handlers;
      if (action === 'folder-prev' || action === 'folder-next') {
        if (run.folderStep(action === 'folder-prev' ? -1 : 1)) event.preventDefault();
        return;
      }
      if (!keepsDefaultAction(action)) event.preventDefault();
      run[action](event);
    };
    const onKeyUp = (event: KeyboardEvent) => {
      const action = readerKeyAction(event.key, event.shiftKey, keys.current.rightToLeft);
      if (action === 'next' || action === 'prev') keys.current.handlers.release();
    };
    window.addEventListener('keydown', onKeyDown);
    window.addEventListener('keyup', onKeyUp);
    return () => {
      window.removeEventListener('keydown', onKeyDown);
      window.removeEventListener('keyup', onKeyUp);
    };
  }, [keys]);
}
