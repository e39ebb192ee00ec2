// The reader's items, read again through the archive's link when its file changed: on the link's news, or
// when a page fails and the scheme says that the entry or the archive is gone. One reading at a time, and
// news that comes meanwhile reads once more after it, whether this reading answered or failed. An archive
// that is gone closes the reader; one that fails otherwise (caught half written) keeps the pages it had
// until the next news.
import { useEffect, useState, type RefObject } from 'react';
import { useLatest } from '../common/useLatest';
import { isArchiveGone } from '../media/archiveClient';
import type { GalleryItem } from '../media/types';
import { answerMeansChanged, type ComicArchiveLink } from './archiveReopen';

/** The scheme's status for a page's URL; HEAD answers from the archive's directory without reading the entry. */
async function pageStatus(url: string): Promise<number | null> {
  try {
    return (await fetch(url, { method: 'HEAD', cache: 'no-store' })).status;
  } catch {
    return null;
  }
}

export function useArchiveReopen(
  initial: GalleryItem[],
  link: ComicArchiveLink | undefined,
  pagesArea: RefObject<HTMLElement | null>,
  handlers: { reopened: (items: GalleryItem[]) => void; close: () => void },
) {
  const [items, setItems] = useState(initial);
  // Pages drawn anew after each reading, so that a page that failed loads again even under its old URL.
  const [version, setVersion] = useState(0);
  const latest = useLatest(handlers);

  useEffect(() => {
    if (!link) return;
    let alive = true;
    let running = false;
    let again = false;
    const reopen = async () => {
      if (running) {
        again = true;
        return;
      }
      running = true;
      try {
        do {
          again = false;
          let next: GalleryItem[];
          try {
            next = await link.reopen();
          } catch (reason) {
            if (!alive) return;
            if (isArchiveGone(reason)) {
              link.failed(reason);
              latest.current.close();
              return;
            }
            // News that came during the reading may mean the file is whole again: the next reading tells.
            if (again) continue;
            link.failed(reason);
            return;
          }
          if (!alive) return;
          latest.current.reopened(next);
          setItems(next);
          setVersion((v) => v + 1);
        } while (again && alive);
      } finally {
        running = false;
      }
    };

    // A URL is asked about once: a page that fails again under it is left to its own retry.
    const asked = new Set<string>();
    const onError = (event: Event) => {
      const target = event.target;
      if (!(target instanceof HTMLImageElement || target instanceof HTMLVideoElement)) return;
      const url = target.currentSrc || target.src;
      if (!url || asked.has(url)) return;
      asked.add(url);
      void pageStatus(url).then((status) => {
        if (alive && status !== null && answerMeansChanged(status)) void reopen();
      });
    };
    // Load errors do not bubble; the capture phase still passes the page area.
    const area = pagesArea.current;
    area?.addEventListener('error', onError, true);
    const stop = link.onChanged(() => void reopen());
    return () => {
      alive = false;
      area?.removeEventListener('error', onError, true);
      stop();
    };
  }, [link, pagesArea, latest]);

  return { items, version };
}
