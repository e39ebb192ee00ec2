// The gallery's part of the boot: the first catalog window is asked for once the boot is ready, with the
// number of media folders it found, the reading history is read then, and the boot hears when the first
// window has arrived.
import { useEffect } from 'react';
import type { GalleryModel } from '../gallery/galleryModel';
import type { ReadingHistoryStore } from '../media/historyMap';
import type { BootController, BootState } from '../page/boot';

export function useBootHandoff(
  model: GalleryModel,
  boot: BootController,
  bootState: BootState,
  filterReady: boolean,
  history: ReadingHistoryStore,
  catalogLoaded: boolean,
): void {
  const ready = bootState.phase === 'ready' && filterReady;
  const folderCount = bootState.watchedFolders.length;
  useEffect(() => {
    if (ready) model.client.bootReady(folderCount);
  }, [model, ready, folderCount]);
  useEffect(() => {
    if (bootState.phase === 'ready') void history.reload();
  }, [bootState.phase, history]);
  useEffect(() => {
    if (catalogLoaded) boot.catalogWindowArrived({ refreshCatalogWindow: () => model.client.refreshCatalog() });
  }, [boot, model, catalogLoaded]);
}
