// Moving and maximising the frameless window from the page's own bars, and the maximised state they show.
import { useEffect, useState, type MouseEvent } from 'react';
import type { AppWindow } from '../shell';

// Presses on these keep their own meaning; everywhere else on a bar the press moves the window.
const INTERACTIVE = 'input, textarea, select, button, a, [contenteditable], [role="button"]';

// A double click on a bar is counted here rather than read as `detail === 2`: the engine's click count runs
// on past two, so a second double click soon after the first arrives as presses 3 and 4 and would toggle
// nothing. A `detail` above 1 still says the desktop found the press close enough in time and place to the one
// before it (the engine applies the desktop's double-click time and distance); it completes a pair only when
// that press was a bar's first one, and a pair once completed starts the count again.
let pressesSeen = 0;
let openPairPress = -1;
if (typeof window !== 'undefined') {
  // Capturing on the window sees every press of the page before any element's handler does.
  window.addEventListener(
    'mousedown',
    () => {
      pressesSeen += 1;
    },
    true,
  );
}

/** The press handler of a bar: a primary press starts moving the window, the second of a double press toggles maximise. */
export function dragBarHandler(win: Pick<AppWindow, 'startDragging' | 'toggleMaximize'>) {
  return (event: MouseEvent<HTMLElement>) => {
    if (event.button !== 0) return;
    if (event.target instanceof Element && event.target.closest(INTERACTIVE)) return;
    event.preventDefault();
    const completesPair = event.detail > 1 && openPairPress === pressesSeen - 1;
    openPairPress = completesPair ? -1 : pressesSeen;
    const request = completesPair ? win.toggleMaximize() : win.startDragging();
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
