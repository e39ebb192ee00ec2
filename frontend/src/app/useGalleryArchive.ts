// The views the gallery opens over an archive: the archive session, which takes the gallery's list while it
// is open, the view of it the comic reader reads, the comic reader, and the extraction of the selected
// entries.
import { useMemo, useState, type RefObject } from 'react';
import { extractSelectedEntries } from '../archive/extract';
import { ArchiveNotice } from '../archive/openFailure';
import { useArchiveView } from '../archive/useArchiveView';
import { useChrome } from '../chrome/services';
import type { GalleryModel } from '../gallery/galleryModel';
import type { DateFilter } from '../media/catalogFilter';
import type { ListenFn } from '../media/liveUpdates';
import type { PageSettings } from '../page/settings';
import { useArchiveChanges } from '../comic/useArchiveReopen';
import { archiveLink, useGalleryComic } from './useGalleryComic';

/** The archive session of the gallery, as useArchiveView keeps it. */
export type GalleryArchive = ReturnType<typeof useArchiveView>;

export function useGalleryArchive(
  model: GalleryModel,
  listen: ListenFn,
  settings: PageSettings | null,
  dateFilter: DateFilter | null,
  setDateFilter: (filter: DateFilter | null) => void,
  /** The gallery's screen, whose pictures tell when the open archive's entries fail. */
  screen: RefObject<HTMLElement | null>,
) {
  const { invoke, settings: settingsStore, saver, search, notices, folders } = useChrome();
  const [archiveNotice] = useState(() => new ArchiveNotice(notices));
  const archive = useArchiveView({
    invoke,
    listen,
    settingsStore,
    saver,
    search,
    model,
    dateFilter,
    setDateFilter,
    currentAnchor: () => model.client.getCurrentAnchor(),
    showToast: notices.show,
    archiveNotice,
    tempFolder: { get: () => folders.get().selectedTempFolder, set: (path) => folders.showSelectedTempFolder(path) },
  });
  const archiveSession = archive.session;
  const { reopenListed } = archive;
  const archiveView = useMemo(
    () =>
      archiveSession && archive.listed && settings
        ? {
            id: archiveSession.id,
            reopen: () => reopenListed(archiveSession.id),
            path: archiveSession.path,
            name: archiveSession.name,
            list: archive.listed,
            subfolder: archive.subfolder,
            sortBy: settings.sort_by,
            chooseSubfolder: archive.chooseSubfolder,
          }
        : null,
    [archiveSession, archive.listed, archive.subfolder, archive.chooseSubfolder, reopenListed, settings],
  );
  const comic = useGalleryComic(invoke, archive.history, archiveView, listen, archiveNotice);
  // The entry list follows its archive on disk as the reader does (which follows it itself while it is
  // open): the entries read again go into the session, and an archive that is gone is left.
  const sessionId = archiveSession?.id ?? null;
  const sessionName = archiveSession?.name ?? '';
  const { controller } = archive;
  const sessionLink = useMemo(
    () =>
      sessionId === null || comic.isOpen
        ? undefined
        : archiveLink({ id: sessionId, name: sessionName }, () => controller.readEntriesAgain(sessionId), listen, archiveNotice),
    [sessionId, sessionName, comic.isOpen, controller, listen, archiveNotice],
  );
  useArchiveChanges(sessionLink, screen, { reopened: () => {}, close: () => void controller.handleCloseArchiveSession() });
  const [extracting, setExtracting] = useState(false);
  const extractSelection = (chooseFolder: () => Promise<string | null>) => {
    const selection = model.selection.get();
    if (!archiveSession || archive.shown === null || selection.size === 0) return;
    setExtracting(true);
    void extractSelectedEntries(invoke, archiveSession.id, archive.shown, selection, chooseFolder)
      .then((done) => done && model.selection.clear())
      .finally(() => setExtracting(false));
  };
  return { archive, archiveSession, archiveView, comic, extracting, extractSelection };
}

export type GalleryArchiveViews = ReturnType<typeof useGalleryArchive>;
