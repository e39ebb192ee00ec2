// Turning the spreads: to a spread (its first page, or the outer cover, becomes the current page), one
// forward or back, by the wheel at most once in 160 ms, and by a click on either half of the pages. Every
// turn is counted, so that a stored page answered later does not move the reader from where the user went.
import { useCallback, useRef, type RefObject } from 'react';
import { clickStep, wheelCounts, wheelStep } from './screenModel';
import type { ComicSpread } from './spreads';

export function useSpreadTurning(args: {
  spreads: ComicSpread[];
  current: number;
  setCurrentPage: (page: number) => void;
  navigation: RefObject<number>;
  rightToLeft: boolean;
  showHelp: boolean;
}) {
  const { spreads, current, setCurrentPage, navigation, rightToLeft, showHelp } = args;
  const lastWheel = useRef(-Infinity);
  const goTo = useCallback(
    (n: number) => {
      const target = spreads[Math.max(0, Math.min(n, spreads.length - 1))];
      if (!target) return;
      navigation.current += 1;
      setCurrentPage(target.outerCover ? -1 : target.pages[0].index);
    },
    [spreads, setCurrentPage, navigation],
  );
  const next = () => goTo(current + 1);
  const prev = () => goTo(current - 1);
  const first = () => goTo(0);
  const last = () => goTo(spreads.length - 1);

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
  return { goTo, next, prev, first, last, onWheel, onPageClick };
}
