// Moving and maximising the frameless window from the page's own bars, and the maximised state they show.
import { useEffect, useState, type MouseEvent } from 'react';
import type { AppWindow } from '../shell';

// Presses on these keep their own meaning; everywhere else on a bar the press moves the window.
const INTERACTIVE = 'input, textarea, select, button, a, [contenteditable], [role="button"]';

/** The press handler of a bar: a primary press starts moving the window, a double press toggles maximise. */
export function dragBarHandler(win: Pick<AppWindow, 'startDragging' | 'toggleMaximize'>) {
  return (event: MouseEvent<HTMLElement>) => {
    if (event.button !== 0) return;
    if (event.target instanceof Element && event.target.closest(INTERACTIVE)) return;
    event.preventDefault();
    const request = event.detail === 2 ? win.toggleMaximize() : win.startDragging();
    request.catch(() => {});
  };
}

/** Whether the window is maximised: read at start and after every resize. */
export function useWindowMaximized(win: Pick<AppWindow, 'isMaximized' | 'onResized'>): boolean {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    let live = true;
    const read = () => {
      win
        .isMaximized()
        .then((value) => {
          if (live) setMaximized(value);
        })
        .catch(() => {});
    };
    read();
    const unlisten = win.onResized(read);
    return () => {
      live = false;
      unlisten();
    };
  }, [win]);
  return maximized;
}
