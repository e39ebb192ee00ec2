// What keeps the gallery's models fed while the screen is shown: the back end's events, the page's refresh,
// the reading history, and the media URLs' bases from the shell, without which no tile can be drawn.
import { useEffect, useState } from 'react';
import { useChrome } from '../chrome/services';
import type { GalleryModel } from '../gallery/galleryModel';
import type { ReadingHistoryStore } from '../media/historyMap';
import type { ListenFn } from '../media/liveUpdates';
import { mediaBasesFor, setMediaBases } from '../media/mediaUrls';
import type { ShellInfo } from '../shell';
import type { ViewerController } from '../viewer/viewerController';

/** Whether the media URLs' bases are known. */
export function useGalleryFeeds(
  model: GalleryModel,
  viewer: ViewerController,
  history: ReadingHistoryStore,
  listen: ListenFn,
  shellInfo: () => Promise<ShellInfo>,
): boolean {
  const { refresh } = useChrome();
  const [basesKnown, setBasesKnown] = useState(false);
  useEffect(() => () => model.dispose(), [model]);
  useEffect(() => {
    return model.follow(listen);
  }, [model, listen]);
  useEffect(() => {
    return viewer.follow(listen);
  }, [viewer, listen]);
  useEffect(() => {
    return refresh.register(({ keepPlace }) => (keepPlace ? model.client.refreshCatalog() : model.client.fetchItems()));
  }, [model, refresh]);
  useEffect(() => {
    return refresh.register(() => void history.reload());
  }, [history, refresh]);

  useEffect(() => {
    let live = true;
    void shellInfo().then((info) => {
      setMediaBases(mediaBasesFor(info));
      if (live) setBasesKnown(true);
    });
    return () => {
      live = false;
    };
  }, [shellInfo]);
  return basesKnown;
}
