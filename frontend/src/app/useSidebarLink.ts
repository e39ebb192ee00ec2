// The gallery and the sidebar's folders and filters kept in step: the sidebar's folder choice is the
// gallery's folder filter, saved with the settings (inside an archive it leaves the archive toward that
// folder), the sidebar marks whatever the filter is now, and its extension list offers an open archive's
// own extensions.
import { useEffect } from 'react';
import type { GalleryArchive } from './useGalleryArchive';
import { useChrome } from '../chrome/services';
import { useLatest } from '../common/useLatest';
import type { GalleryModel } from '../gallery/galleryModel';

export function useSidebarLink(model: GalleryModel, archive: GalleryArchive, selectedFolder: string | null) {
  const { settings: settingsStore, folders, archiveEntries } = useChrome();
  const archiveItems = archive.session?.items ?? null;
  useEffect(() => {
    archiveEntries.show(archiveItems);
  }, [archiveEntries, archiveItems]);
  useEffect(
    () => () => {
      archiveEntries.show(null);
    },
    [archiveEntries],
  );

  const liveArchive = useLatest(archive);
  useEffect(() => {
    return folders.connectGallery({
      dropItemsInFolder: (folder) => model.dropItemsInFolder(folder),
      clearTileSelection: () => model.selection.clear(),
      itemsDeleted: (ids) => model.itemsDeleted(ids),
      scheduleCatalogRefresh: () => model.client.scheduleCatalogRefresh(),
      hasViewSelection: () => liveArchive.current.session !== null || Boolean(settingsStore.get()?.selected_folder),
      folderChosen: (folder) => {
        const { session, controller } = liveArchive.current;
        if (session) void controller.exitArchiveSessionWithNormalFilters({ folder });
        else if ((settingsStore.get()?.selected_folder ?? null) !== folder) settingsStore.update({ selected_folder: folder ?? undefined });
      },
      tempFolderChosen: (tempFolder) => {
        const { session, controller } = liveArchive.current;
        if (session) void controller.exitArchiveSessionWithNormalFilters({ tempFolder });
      },
    });
  }, [folders, model, settingsStore, liveArchive]);
  useEffect(() => {
    folders.showSelectedFolder(selectedFolder);
  }, [folders, selectedFolder]);
}
