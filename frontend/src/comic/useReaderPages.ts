// The reader's pages: the session's pictures and videos, read again when the archive's file changes (the
// current page kept where it still is), the archive's folders among them, and the current folder's list.
import { useMemo, type RefObject } from 'react';
import { pageAfterReopen, type ComicArchiveLink } from './archiveReopen';
import { isComicPage, pagesInFolder, readerFoldersOf, type ComicSession } from './readerModel';
import { useArchiveReopen } from './useArchiveReopen';

export function useReaderPages(
  session: ComicSession,
  archive: ComicArchiveLink | undefined,
  pagesArea: RefObject<HTMLElement | null>,
  folder: string | null,
  place: { currentPage: number; setCurrentPage: (page: number) => void; close: () => void },
) {
  // The hook keeps the latest of these handlers, whose values below exist once the render has run.
  const { items, version } = useArchiveReopen(session.items, archive, pagesArea, {
    reopened: (next) => {
      const nextPages = next.filter(isComicPage);
      place.setCurrentPage(pageAfterReopen(pages, place.currentPage, session.isArchive ? pagesInFolder(nextPages, folder) : nextPages));
    },
    close: place.close,
  });
  const allPages = useMemo(() => items.filter(isComicPage), [items]);
  const folders = useMemo(() => readerFoldersOf(session, allPages), [session, allPages]);
  const pages = useMemo(() => (session.isArchive ? pagesInFolder(allPages, folder) : allPages), [session.isArchive, allPages, folder]);
  return { allPages, folders, pages, version };
}
