// What the grid shows: the catalog window under the gallery's filter, or a list the page holds itself (an
// open archive's entries, a chosen preview folder's files, live as its chunks arrive). Leaving an archive
// or a preview asks for the window once, with the gallery's own filter and place.
import { useEffect, useMemo, useSyncExternalStore } from 'react';
import { useChrome } from '../chrome/services';
import type { GalleryModel } from '../gallery/galleryModel';
import { buildCatalogFilter, type DateFilter } from '../media/catalogFilter';
import type { GalleryItem } from '../media/types';
import type { PageSettings } from '../page/settings';
import type { GalleryArchive } from './useGalleryArchive';

export function useShownList(
  model: GalleryModel,
  archive: GalleryArchive,
  settings: PageSettings | null,
  query: string,
  dateFilter: DateFilter | null,
) {
  const { folders } = useChrome();
  const folderState = useSyncExternalStore(folders.subscribe, folders.get);
  const filter = useMemo(() => (settings ? buildCatalogFilter({ settings, query, dateFilter }) : null), [settings, query, dateFilter]);
  const preview = archive.session ? null : (folderState.tempFolders.find((t) => t.path === folderState.selectedTempFolder) ?? null);
  const previewPath = preview?.path ?? null;
  const previewGeneration = preview?.generation ?? 0;
  const previewScope = useMemo(
    () => (previewPath === null ? null : { path: previewPath, generation: previewGeneration }),
    [previewPath, previewGeneration],
  );
  const previewItems = previewScope ? folderState.tempItems[previewScope.path] : undefined;
  const previewShown = useMemo(
    () => (previewScope && filter ? model.previewShown(previewScope, (previewItems ?? []) as unknown as GalleryItem[], filter) : null),
    [model, previewScope, previewItems, filter],
  );
  const localShown = archive.shown ?? previewShown;
  useEffect(() => {
    if (filter) model.showView(filter, localShown);
  }, [model, filter, localShown]);
  return { filter, preview, watchedFolderCount: folderState.watchedFolders.length };
}
