// The reading position of an archive, saved 400 ms after the last change of spread, folder, direction or
// page list, under the folder's key and the archive's; the history map is reloaded after.
import { useEffect, useState } from 'react';
import { useLatest } from '../common/useLatest';
import { saveReadingHistory } from '../media/archiveClient';
import type { GalleryItem, InvokeFn } from '../media/types';
import { DelayedSave, readingPositionsOf, type ComicSession, type ReadingDirection } from './readerModel';
import type { ComicSpread } from './spreads';

export function useReadingPositionSave(args: {
  invoke: InvokeFn;
  session: ComicSession;
  /** The offsets of the key are loaded: before, the spreads are not the stored ones. */
  loaded: boolean;
  spreads: ComicSpread[];
  current: number;
  folder: string | null;
  direction: ReadingDirection;
  pages: GalleryItem[];
  allPages: GalleryItem[];
  onSaved: () => void;
}) {
  const { invoke, session, loaded, spreads, current, folder, direction, pages, allPages } = args;
  const spread: ComicSpread | undefined = spreads[current];
  const [delayed] = useState(() => new DelayedSave());
  useEffect(() => () => delayed.cancel(), [delayed]);
  const onSaved = useLatest(args.onSaved);
  useEffect(() => {
    if (!session.isArchive || !loaded || !spread || spread.outerCover || pages.length === 0) return;
    const positions = readingPositionsOf({ path: session.path, subfolder: folder, pages, allPages, spreads, current, direction });
    delayed.schedule(() => {
      void (async () => {
        for (const position of positions) await saveReadingHistory(invoke, position);
        onSaved.current();
      })();
    });
  }, [session.isArchive, session.path, loaded, spread, spreads, current, folder, direction, pages, allPages, invoke, delayed, onSaved]);
}
