// The gallery's comic reader: at most one open, over an archive session, an archive opened directly, an
// item's list or the gallery's list; placeholders are completed before it opens.
import { useCallback, useMemo, useState, useSyncExternalStore, type ReactNode } from 'react';
import { ArchiveComicLauncher } from '../archive/comicLauncher';
import type { ArchiveNotice } from '../archive/openFailure';
import { batchNamesArchive, type ComicArchiveLink } from '../comic/archiveReopen';
import type { ReadingHistoryStore } from '../media/historyMap';
import { readBatchSync, type ListenFn } from '../media/liveUpdates';
import { getItemsByIds } from '../media/backend';
import { isPlaceholder, type GalleryItem, type InvokeFn } from '../media/types';
import { appWindow, hasWindow } from '../shell';
import { ComicReader } from '../comic/ComicReader';
import { pageReaderWindow } from '../comic/fullscreen';
import {
  itemReaderList,
  sessionFromArchive,
  sessionFromArchiveItem,
  sessionFromArchiveView,
  sessionFromItem,
  type ComicSession,
} from '../comic/readerModel';

interface OpenReader {
  session: ComicSession;
  /** The archive session holds the folder choice. */
  heldFolder: boolean;
  archive?: ComicArchiveLink;
}

export interface ArchiveViewForComic {
  id: string;
  /** The session's entries read again through its opening, as the gallery lists them. */
  reopen: () => Promise<GalleryItem[]>;
  path: string;
  name: string;
  list: GalleryItem[];
  subfolder: string | null;
  sortBy: string;
  chooseSubfolder: (folder: string | null) => void;
}

/** Placeholders of the list replaced by their full items, in one request. */
async function completed(invoke: InvokeFn, list: GalleryItem[]): Promise<GalleryItem[]> {
  const missing = list.filter(isPlaceholder).map((item) => item.id);
  if (missing.length === 0) return list;
  const full = new Map((await getItemsByIds(invoke, missing)).map((item) => [item.id, item]));
  return list.map((item) => full.get(item.id) ?? item);
}

const readerWindow = pageReaderWindow(appWindow, hasWindow);
const onResized = (handler: () => void) => appWindow.onResized(() => handler());

/** The page root's side of an archive's reader: the reopening road, the archive's live events and the notice. */
export function archiveLink(
  archive: { id: string; name: string },
  reopen: () => Promise<GalleryItem[]>,
  listen: ListenFn,
  notice: Pick<ArchiveNotice, 'failed'>,
): ComicArchiveLink {
  return {
    reopen,
    onChanged: (handler) =>
      listen('media-items-batch-sync', (payload) => {
        if (batchNamesArchive(readBatchSync(payload), archive.id)) handler();
      }),
    failed: (reason) => notice.failed(reason, archive.name),
  };
}

export function useGalleryComic(
  invoke: InvokeFn,
  history: ReadingHistoryStore,
  archiveView: ArchiveViewForComic | null,
  listen: ListenFn,
  notice: ArchiveNotice,
) {
  const [reader, setReader] = useState<OpenReader | null>(null);
  const [launcher] = useState(
    () =>
      new ArchiveComicLauncher(
        invoke,
        ({ archiveId, ...request }) =>
          setReader({
            session: sessionFromArchive(request),
            heldFolder: false,
            archive: archiveLink({ id: archiveId, name: request.title }, () => launcher.reopen(archiveId), listen, notice),
          }),
        notice,
      ),
  );
  const historyMap = useSyncExternalStore(history.subscribe, history.get);

  const openArchiveAsComic = useCallback(
    (item: GalleryItem) => void launcher.handleOpenArchiveAsComic(item.id, item.file_name),
    [launcher],
  );

  const openArchiveView = useCallback(
    async (view: ArchiveViewForComic, item?: GalleryItem) => {
      const list = await completed(invoke, view.list);
      const source = { ...view, list };
      setReader({
        session: item ? sessionFromArchiveItem(source, item) : sessionFromArchiveView(source),
        heldFolder: true,
        archive: archiveLink(view, view.reopen, listen, notice),
      });
    },
    [invoke, listen, notice],
  );

  /** From the viewer, its list is read; from the gallery, the gallery's list. */
  const openItem = useCallback(
    async (item: GalleryItem, galleryList: GalleryItem[], sortBy: string, viewerList?: GalleryItem[]) => {
      const lists = {
        fromViewer: viewerList !== undefined,
        viewerList: viewerList ?? [],
        galleryList,
        lastViewerList: [],
        allItems: galleryList,
      };
      const list = await completed(invoke, itemReaderList(lists));
      setReader({ session: sessionFromItem(item, list, sortBy), heldFolder: false });
    },
    [invoke],
  );

  const element: ReactNode = useMemo(() => {
    if (!reader) return null;
    const { session } = reader;
    return (
      <ComicReader
        session={session}
        invoke={invoke}
        historyMap={historyMap}
        folder={reader.heldFolder && archiveView ? { selected: archiveView.subfolder, choose: archiveView.chooseSubfolder } : undefined}
        onFolderChosen={(folder) => launcher.handleSelectArchiveComicSubfolder(session.path, folder)}
        onClose={() => setReader(null)}
        onReadingHistoryUpdated={() => void history.reload()}
        window={readerWindow}
        onResized={onResized}
        archive={reader.archive}
      />
    );
  }, [reader, invoke, historyMap, archiveView, launcher, history]);

  return { element, isOpen: reader !== null, openArchiveAsComic, openArchiveView, openItem };
}
