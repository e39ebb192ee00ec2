// The reader's bars hide a while after the last move unless the pointer is over them or a menu or the key
// guide is open; in full screen the pointer hides too, and comes back once it moves beyond a small slack.
import { useCallback, useEffect, useRef, useState } from 'react';
import { BARS_HIDE_MS, pointerReturns, revealsBars } from './screenModel';

export function useReaderBars(isFullscreen: boolean, holdOpen: boolean) {
  const [barsShown, setBarsShown] = useState(true);
  const [hovering, setHovering] = useState(false);
  const [pointerHidden, setPointerHidden] = useState(false);
  const barsTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const showBars = useCallback(() => setBarsShown(true), []);
  useEffect(() => {
    if (barsTimer.current) clearTimeout(barsTimer.current);
    if (!barsShown || hovering || holdOpen) return;
    barsTimer.current = setTimeout(() => setBarsShown(false), BARS_HIDE_MS);
    return () => {
      if (barsTimer.current) clearTimeout(barsTimer.current);
    };
  }, [barsShown, hovering, holdOpen]);

  const pointer = useRef<{ timer: ReturnType<typeof setTimeout> | null; hiddenAt: { x: number; y: number } | null }>({
    timer: null,
    hiddenAt: null,
  });
  const armPointer = useCallback((x: number, y: number) => {
    const p = pointer.current;
    if (p.timer) clearTimeout(p.timer);
    p.timer = setTimeout(() => {
      p.hiddenAt = { x, y };
      setPointerHidden(true);
    }, BARS_HIDE_MS);
  }, []);
  useEffect(() => {
    const p = pointer.current;
    if (!isFullscreen) {
      if (p.timer) clearTimeout(p.timer);
      p.hiddenAt = null;
      setPointerHidden(false);
    }
    return () => {
      if (p.timer) clearTimeout(p.timer);
    };
  }, [isFullscreen]);
  const onPointerMove = (event: React.MouseEvent) => {
    const { clientX: x, clientY: y } = event;
    if (revealsBars(y, window.innerHeight)) showBars();
    if (!isFullscreen) return;
    const hidden = pointer.current.hiddenAt;
    if (hidden) {
      if (!pointerReturns(hidden, x, y)) return;
      pointer.current.hiddenAt = null;
      setPointerHidden(false);
    }
    armPointer(x, y);
  };
  return { barsShown, setHovering, showBars, pointerHidden, onPointerMove };
}
