// The reader's window: full screen entered at the start when the user left it so, the state read again on
// every resize, the toggles, and closing, which leaves full screen first and stays open if that fails.
import { useCallback, useEffect, useState } from 'react';
import { comicFullscreenPreference, ComicFullscreenController, type ReaderWindow } from './fullscreen';

export function useReaderWindow(win: ReaderWindow, onResized: ((handler: () => void) => () => void) | undefined, onClose: () => void) {
  const [isFullscreen, setIsFullscreen] = useState(false);
  const [isMaximized, setIsMaximized] = useState(false);
  const [fullscreen] = useState(() => new ComicFullscreenController(win));
  const readWindowState = useCallback(async () => {
    try {
      const [fs, max] = await Promise.all([win.isFullscreen(), win.isMaximized()]);
      setIsFullscreen(fs);
      setIsMaximized(max);
    } catch {
      // The state stays as last known.
    }
  }, [win]);
  useEffect(() => {
    if (comicFullscreenPreference.get())
      void fullscreen
        .enter()
        .catch(() => undefined)
        .then(readWindowState);
    else void readWindowState();
    return onResized?.(() => void readWindowState());
  }, [fullscreen, readWindowState, onResized]);
  const toggleFullscreen = useCallback(async () => {
    try {
      comicFullscreenPreference.set(await fullscreen.toggleFullscreen());
    } catch {
      // Nothing changed that the state below does not show.
    }
    void readWindowState();
  }, [fullscreen, readWindowState]);
  const toggleMaximize = useCallback(async () => {
    comicFullscreenPreference.set(false);
    await fullscreen.toggleMaximize().catch(() => undefined);
    void readWindowState();
  }, [fullscreen, readWindowState]);
  const close = useCallback(async () => {
    try {
      await fullscreen.leave(true);
    } catch {
      return;
    }
    onClose();
  }, [fullscreen, onClose]);
  return { isFullscreen, isMaximized, toggleFullscreen, toggleMaximize, close };
}
