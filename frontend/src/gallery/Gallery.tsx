// The gallery in the page's frame: its filter from the settings and the search, the first catalog window
// handed to the boot, live events, and the grid once the media bases are known.
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { useBootController } from '../app/BootContext';
import { useChrome } from '../chrome/services';
import { LoadingScreen } from '../frame/BootScreens';
import { detectShell, listen as shellListen, type ShellInfo } from '../shell';
import { buildCatalogFilter } from './catalogFilter';
import { GalleryModel } from './galleryModel';
import { GalleryView } from './GalleryView';
import { cellRangeOf, layoutModeOf } from './layout';
import type { ListenFn } from './liveUpdates';
import { isInFolder } from './paths';
import { mediaBasesFor, setMediaBases } from './mediaUrls';
import { TileQueuesContext } from './queues';
import type { GalleryItem } from './types';
import { getItemsByIds } from './backend';
import { MediaViewer } from '../viewer/MediaViewer';
import { ViewerController } from '../viewer/viewerController';

export interface GalleryProps {
  /** The shell's description of itself, for the media URLs; the shell's by default. */
  shellInfo?: () => Promise<ShellInfo>;
  listen?: ListenFn;
}

function useWindowFocus(): boolean {
  const [focused, setFocused] = useState(() => document.hasFocus());
  useEffect(() => {
    const on = () => setFocused(true);
    const off = () => setFocused(false);
    window.addEventListener('focus', on);
    window.addEventListener('blur', off);
    return () => {
      window.removeEventListener('focus', on);
      window.removeEventListener('blur', off);
    };
  }, []);
  return focused;
}

export function Gallery({ shellInfo = detectShell, listen = shellListen }: GalleryProps) {
  const { invoke, settings: settingsStore, search, refresh, metadata, window: win } = useChrome();
  const boot = useBootController();
  const bootState = useSyncExternalStore(boot.subscribe, boot.getState);
  const settings = useSyncExternalStore(settingsStore.subscribe, settingsStore.get) ?? bootState.settings;
  const query = useSyncExternalStore(search.subscribe, search.getQuery);
  const [model] = useState(
    () =>
      new GalleryModel({
        invoke,
        folderRemoved: (folder) => {
          const selected = settingsStore.get()?.selected_folder;
          if (selected && isInFolder(selected, folder)) settingsStore.update({ selected_folder: undefined });
        },
        reloadWatchedFolders: () => void boot.reloadWatchedFolders(),
      }),
  );
  const state = useSyncExternalStore(model.client.subscribe, model.client.getState);
  const selection = useSyncExternalStore(model.selection.subscribe, model.selection.get);
  const [basesKnown, setBasesKnown] = useState(false);
  const [viewer] = useState(() => new ViewerController((ids) => getItemsByIds(invoke, ids)));
  const shown = useSyncExternalStore(viewer.subscribe, viewer.get);
  const infoOpen = useSyncExternalStore(viewer.subscribe, viewer.isInfoOpen);
  const windowFocused = useWindowFocus();

  useEffect(() => () => model.dispose(), [model]);
  useEffect(() => model.follow(listen), [model, listen]);
  useEffect(() => viewer.follow(listen), [viewer, listen]);
  useEffect(() => refresh.register(() => model.client.fetchItems()), [model, refresh]);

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

  const filter = useMemo(() => (settings ? buildCatalogFilter({ settings, query }) : null), [settings, query]);
  useEffect(() => {
    if (filter) model.setFilter(filter);
  }, [model, filter]);

  const ready = bootState.phase === 'ready' && filter !== null;
  const folderCount = bootState.watchedFolders.length;
  useEffect(() => {
    if (ready) model.client.bootReady(folderCount);
  }, [model, ready, folderCount]);

  useEffect(() => {
    if (state.isInitialCatalogLoaded) boot.catalogWindowArrived({ refreshCatalogWindow: () => model.client.refreshCatalog() });
  }, [boot, model, state.isInitialCatalogLoaded]);

  const onAnchor = useCallback((anchor: { id: string; viewportY: number }) => model.client.setCurrentAnchor(anchor), [model]);
  const onShift = useCallback((direction: 'prev' | 'next') => model.client.handleShiftWindow(direction), [model]);
  const onToggleSelect = useCallback((item: GalleryItem) => model.selection.toggle(item.id), [model]);
  const onDragOut = useCallback((item: GalleryItem) => model.dragOut(item), [model]);
  // The viewer steps through the gallery's list as it was when the item was opened.
  const onOpen = useCallback(
    (item: GalleryItem) => viewer.show(item, model.client.getState().items.map((entry) => model.cache.resolveItem(entry))),
    [model, viewer],
  );

  if (state.items.length === 0 && (state.isCatalogLoading || !state.isInitialCatalogLoaded)) return <LoadingScreen />;
  if (!basesKnown) return null;

  return (
    <TileQueuesContext.Provider value={model.queues}>
      <GalleryView
        items={state.items}
        window={state}
        catalogMode={!model.client.isLocalMode}
        layoutMode={layoutModeOf(settings?.layout_mode)}
        cellRange={cellRangeOf(settings?.grid_size)}
        cache={model.cache}
        nudge={model.nudge}
        selection={selection}
        viewerOpen={shown !== null}
        windowFocused={windowFocused}
        onAnchor={onAnchor}
        onShift={onShift}
        onToggleSelect={onToggleSelect}
        onDragOut={onDragOut}
        onOpen={onOpen}
      />
      {shown && (
        <MediaViewer
          item={shown.item}
          items={shown.list}
          infoOpen={infoOpen}
          onToggleInfo={viewer.toggleInfo}
          onClose={viewer.close}
          onNavigate={viewer.navigate}
          invoke={invoke}
          metadata={metadata}
          win={win}
        />
      )}
    </TileQueuesContext.Provider>
  );
}
