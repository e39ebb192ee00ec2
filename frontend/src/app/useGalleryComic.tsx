// The gallery's comic reader: at most one open, over an archive session, an archive opened directly, an
// item's list or the gallery's list; placeholders are completed before it opens.
import { useCallback, useMemo, useState, useSyncExternalStore, type ReactNode } from 'react';
import { ArchiveComicLauncher } from '../archive/comicLauncher';
import type { ReadingHistoryStore } from '../media/historyMap';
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
}

export interface ArchiveViewForComic {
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

export function useGalleryComic(invoke: InvokeFn, history: ReadingHistoryStore, archiveView: ArchiveViewForComic | null) {
  const [reader, setReader] = useState<OpenReader | null>(null);
  const [launcher] = useState(
    () => new ArchiveComicLauncher(invoke, (request) => setReader({ session: sessionFromArchive(request), heldFolder: false })),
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
      setReader({ session: item ? sessionFromArchiveItem(source, item) : sessionFromArchiveView(source), heldFolder: true });
    },
    [invoke],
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
      />
    );
  }, [reader, invoke, historyMap, archiveView, launcher, history]);

  return { element, isOpen: reader !== null, openArchiveAsComic, openArchiveView, openItem };
}
