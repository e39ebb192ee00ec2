// The blank pages and outer cover stored for the reader's history key: loaded whenever the key changes,
// after the key's pending saves; taken at once from the history map on a folder change; saved one after
// another per key; with the load and save failures the footer tells.
import { useEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { useLatest } from '../common/useLatest';
import { getReadingHistory, saveComicPageOffsets, type ReadingHistory } from '../media/archiveClient';
import type { GalleryItem, InvokeFn } from '../media/types';
import type { ComicSession } from './readerModel';
import { storedOffsetsOf } from './screenModel';
import {
  blankPageKeys,
  defaultSpreadOffset,
  outerCoverModeOf,
  runAfterPendingSave,
  waitForPendingSave,
  type ComicSpreadOffset,
} from './spreads';

/** What a load found, for the reader to take its direction and page from. */
export interface LoadedRecord {
  record: ReadingHistory | null;
  firstLoad: boolean;
  /** The user turned a page since the load began: the stored page no longer moves the reader. */
  navigatedSinceStart: boolean;
}

function initialOffsets(session: ComicSession): ComicSpreadOffset {
  return { ...defaultSpreadOffset(), blank_before_first: session.initialSpreadOffset === 1 };
}

export function useSpreadOffsets(args: {
  invoke: InvokeFn;
  session: ComicSession;
  historyKey: string;
  pages: GalleryItem[];
  /** The count of the user's turns, which the reader keeps. */
  navigation: RefObject<number>;
  onLoaded: (loaded: LoadedRecord) => void;
  onSaved: () => void;
}) {
  const { invoke, session, historyKey, pages } = args;
  const [offsets, setOffsets] = useState<ComicSpreadOffset>(() => initialOffsets(session));
  const [loaded, setLoaded] = useState(false);
  const [loadFailed, setLoadFailed] = useState(false);
  const [saveFailed, setSaveFailed] = useState(false);
  const counters = useRef({ load: 0, save: 0, firstLoad: true });
  const pagesRef = useLatest(pages);
  const latest = useLatest(args);
  // The count of turns when the reader opened: the first load counts every turn since then, those made
  // before its effect ran included.
  const [openedAt] = useState(() => args.navigation.current);

  useEffect(() => {
    const c = counters.current;
    const load = ++c.load;
    const navigation = load === 1 ? openedAt : latest.current.navigation.current;
    setLoaded(false);
    setLoadFailed(false);
    setSaveFailed(false);
    let alive = true;
    void (async () => {
      await waitForPendingSave(historyKey);
      try {
        const record = await getReadingHistory(invoke, historyKey, true);
        if (!alive || load !== c.load) return;
        const stored = record?.spread_offset ?? initialOffsets(session);
        blankPageKeys(stored, pagesRef.current);
        setOffsets(stored);
        latest.current.onLoaded({
          record,
          firstLoad: c.firstLoad,
          navigatedSinceStart: latest.current.navigation.current !== navigation,
        });
        c.firstLoad = false;
        setLoaded(true);
      } catch {
        if (alive && load === c.load) setLoadFailed(true);
      }
    })();
    return () => {
      alive = false;
    };
    // The session's other fields are fixed for the reader's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [historyKey, session.isArchive, session.initialSpreadOffset, invoke]);

  const blankKeys = useMemo(() => {
    try {
      return blankPageKeys(offsets, pages);
    } catch {
      return [];
    }
  }, [offsets, pages]);

  /** Takes `next` at once and queues its save behind the key's pending ones. */
  const saveOffsets = (next: ComicSpreadOffset) => {
    setOffsets(next);
    const c = counters.current;
    const save = ++c.save;
    const load = c.load;
    const key = historyKey;
    runAfterPendingSave(key, () => saveComicPageOffsets(invoke, key, next)).then(
      () => {
        if (save === c.save && load === c.load) setSaveFailed(false);
        latest.current.onSaved();
      },
      () => {
        if (save === c.save && load === c.load) setSaveFailed(true);
      },
    );
  };

  /** A folder change: the new key's offsets from the map at once, until its load answers. */
  const switchTo = (record: ReadingHistory | undefined) => {
    counters.current.load += 1;
    setLoaded(false);
    setOffsets(storedOffsetsOf(record));
    setLoadFailed(false);
    setSaveFailed(false);
  };

  return { offsets, blankKeys, coverMode: outerCoverModeOf(offsets), loaded, loadFailed, saveFailed, saveOffsets, switchTo };
}
