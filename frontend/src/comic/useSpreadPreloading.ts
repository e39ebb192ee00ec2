// The pictures around the reader's current spread, decoded ahead. They wait while turns are on their way:
// those of a spread passed on the way are never shown, and fetching and decoding them would hold back the
// turns and the spread they rest on. The spread shown comes first: the pictures around start once its own
// are drawn (or have failed). Nothing more starts while the reader leaves full screen to close.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { useLatest } from '../common/useLatest';
import { buildMediaUrl } from '../media/mediaUrls';
import { SpreadPreloader } from './preload';
import type { ComicSpread } from './spreads';

export function useSpreadPreloading(spreads: ComicSpread[], current: number, resting: boolean) {
  const [preloader] = useState(() => new SpreadPreloader());
  useEffect(() => () => preloader.releaseAll(), [preloader]);

  const spread = spreads[current];
  const shownPictures = useMemo(
    () => (spread?.pages ?? []).filter((page) => page.item.media_type !== 'video').map((page) => buildMediaUrl(page.item)),
    [spread],
  );
  // The pictures of the spread shown that are drawn or have failed.
  const [settled, setSettled] = useState<{ spread: number; urls: ReadonlySet<string> }>({ spread: -1, urls: new Set() });
  const shownSpread = useLatest(current);
  const onPageSettled = useCallback(
    (url: string) =>
      setSettled((was) => {
        const at = shownSpread.current;
        if (was.spread === at && was.urls.has(url)) return was;
        return { spread: at, urls: new Set(was.spread === at ? [...was.urls, url] : [url]) };
      }),
    [shownSpread],
  );
  const drawn = shownPictures.every((url) => url === '' || (settled.spread === current && settled.urls.has(url)));

  const [closing, setClosing] = useState(false);
  useEffect(() => {
    if (resting && drawn && !closing) preloader.preloadAroundSpread(spreads, current, 3);
    else preloader.hold();
  }, [preloader, spreads, current, resting, drawn, closing]);

  /** Nothing more is decoded ahead until `closed` ends: a reader that stays open goes on as before. */
  const whileClosing = (closed: Promise<void>) => {
    setClosing(true);
    void closed.finally(() => setClosing(false));
  };
  return { onPageSettled, whileClosing };
}
