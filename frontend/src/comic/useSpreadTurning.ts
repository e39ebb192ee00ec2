// Turning the spreads: to a spread (its first page, or the outer cover, becomes the current page), one
// forward or back, by the wheel at most once in 160 ms, and by a click on either half of the pages. Every
// turn is counted, so that a stored page answered later does not move the reader from where the user went.
//
// The turning keys go against the screen: a press while no turn is on its way turns at once; presses that
// come while one is on its way merge into the turn they add up to, taken once the screen has shown the one
// before. Such a turn is passing: its spread's pictures are neither loaded nor decoded ahead, since each
// large picture would hold the page's main thread, and with it the presses and the Escape still on their
// way, for longer than a turn is on screen. Only the spread the presses rest on loads.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import type { StepDirection } from '../media/stepping';
import { StepRunner } from '../media/stepRunner';
import { clickStep, wheelCounts, wheelStep } from './screenModel';
import type { ComicSpread } from './spreads';

export function useSpreadTurning(args: {
  spreads: ComicSpread[];
  current: number;
  setCurrentPage: (page: number) => void;
  navigation: RefObject<number>;
  rightToLeft: boolean;
  showHelp: boolean;
  /** The reader's element, told of the turns without a render (`data-comic-turning`). */
  root: RefObject<HTMLElement | null>;
}) {
  const { spreads, current, setCurrentPage, navigation, rightToLeft, showHelp, root } = args;
  const lastWheel = useRef(-Infinity);
  const latest = useRef({ spreads, current, setCurrentPage });
  latest.current = { spreads, current, setCurrentPage };

  const turnTo = useCallback(
    (to: number) => {
      const now = latest.current;
      const target = now.spreads[to];
      if (!target) return;
      navigation.current += 1;
      now.setCurrentPage(target.outerCover ? -1 : target.pages[0].index);
      // The next turn starts from here even when it comes before the render of this one.
      latest.current = { ...now, current: to };
    },
    [navigation],
  );
  const goTo = useCallback((n: number) => turnTo(Math.max(0, Math.min(n, latest.current.spreads.length - 1))), [turnTo]);
  /** A merged turn of `spreadsToGo` spreads (by sign, the direction); false when there is nothing that way. */
  const move = (spreadsToGo: number): boolean => {
    const { spreads: now, current: from } = latest.current;
    const to = Math.max(0, Math.min(from + spreadsToGo, now.length - 1));
    if (to === from || !now[to]) return false;
    turnTo(to);
    return true;
  };

  const [resting, setResting] = useState(true);
  const [passing, setPassing] = useState(false);
  const [runner] = useState(
    () =>
      new StepRunner({
        move,
        busy: (busy) => root.current?.setAttribute('data-comic-turning', busy ? 'busy' : 'idle'),
        resting: setResting,
        passing: setPassing,
      }),
  );
  useEffect(() => {
    const close = runner.open();
    return close;
  }, [runner]);

  const next = () => goTo(current + 1);
  const prev = () => goTo(current - 1);
  const first = () => goTo(0);
  const last = () => goTo(spreads.length - 1);
  /** A turning key pressed at `pressedAt` (its event's stamp): merged with the presses of the same turn. */
  const press = (direction: StepDirection, event: KeyboardEvent) => runner.press(direction, event.timeStamp, event.repeat);

  const onWheel = (event: React.WheelEvent) => {
    const now = event.timeStamp;
    if (!wheelCounts(now, lastWheel.current)) return;
    lastWheel.current = now;
    const step = wheelStep(event.deltaY);
    if (step === 'next') next();
    else if (step === 'prev') prev();
  };
  const onPageClick = (event: React.MouseEvent<HTMLDivElement>) => {
    if (showHelp) return;
    if (clickStep(event.clientX, event.currentTarget.getBoundingClientRect(), rightToLeft) === 'next') next();
    else prev();
  };
  return {
    goTo,
    next,
    prev,
    first,
    last,
    press,
    /** A turning key let go. */
    release: () => runner.release(),
    /** Closing: the turns still pending are not taken. */
    drop: () => runner.drop(),
    /** Whether no turn is on its way to the screen. */
    resting,
    /** Whether the spread shown is one the presses pass on their way. */
    passing,
    busy: runner.busy,
    onWheel,
    onPageClick,
  };
}
