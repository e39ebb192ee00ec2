// A view of an archive's entries, read again through the archive's link when its file changed: on the
// link's news, or when a picture of the view fails and the scheme says that the entry or the archive is
// gone. One reading at a time, and news that comes meanwhile reads once more after it, whether this reading
// answered or failed. An archive that is gone closes the view; one that fails otherwise (caught half
// written) keeps the entries it had until the next news. The comic reader and the archive's entry list in
// the gallery both follow their archive so.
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

export interface ArchiveChangeHandlers {
  /** The archive's items as read again. */
  reopened: (items: GalleryItem[]) => void;
  /** The archive is gone: the view closes. */
  close: () => void;
}

/** Follows the archive behind `link` while it is given; `area` holds the view's pictures. */
export function useArchiveChanges(
  link: ComicArchiveLink | undefined,
  area: RefObject<HTMLElement | null>,
  handlers: ArchiveChangeHandlers,
) {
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
        } while (again && alive);
      } finally {
        running = false;
      }
    };

    // A URL is asked about once: a picture that fails again under it is left to its own retry.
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
    // Load errors do not bubble; the capture phase still passes the view's area.
    const element = area.current;
    element?.addEventListener('error', onError, true);
    const stop = link.onChanged(() => void reopen());
    return () => {
      alive = false;
      element?.removeEventListener('error', onError, true);
      stop();
    };
  }, [link, area, latest]);
}

/** The reader's items, read again while it is open; each reading draws the pages anew. */
export function useArchiveReopen(
  initial: GalleryItem[],
  link: ComicArchiveLink | undefined,
  pagesArea: RefObject<HTMLElement | null>,
  handlers: ArchiveChangeHandlers,
) {
  const [items, setItems] = useState(initial);
  // Pages drawn anew after each reading, so that a page that failed loads again even under its old URL.
  const [version, setVersion] = useState(0);
  const latest = useLatest(handlers);
  useArchiveChanges(link, pagesArea, {
    reopened: (next) => {
      latest.current.reopened(next);
      setItems(next);
      setVersion((v) => v + 1);
    },
    close: () => latest.current.close(),
  });
  return { items, version };
}
