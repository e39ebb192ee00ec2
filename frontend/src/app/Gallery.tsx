// The gallery screen: the grid with its header, menus, chips, selection and keys, joined with the views it
// opens (the media viewer, an archive session, the comic reader) and with the sidebar's folders; the
// screens for nothing to show, the first catalog window handed to the boot, and live events. Each concern
// lives in a hook or part of its own beside this file; this one puts them together.
import { useRef, useState, useSyncExternalStore } from 'react';
import { useChrome } from '../chrome/services';
import { useWindowFocus } from '../common/useWindowFocus';
import { emptyStateKind } from '../gallery/emptyState';
import { GalleryEmptyState } from '../gallery/GalleryEmptyState';
import { GalleryView } from '../gallery/GalleryView';
import { filterChips, type ViewScope } from '../gallery/headerModel';
import { cellRangeOf, layoutModeOf } from '../gallery/layout';
import type { MenuOptions } from '../gallery/menuModel';
import { TileQueuesContext } from '../gallery/queues';
import { TileContextMenu } from '../gallery/TileContextMenu';
import type { DateFilter } from '../media/catalogFilter';
import type { ListenFn } from '../media/liveUpdates';
import { settingsCriteria } from '../media/localMode';
import type { GalleryItem } from '../media/types';
import { useBootController } from '../page/BootContext';
import { detectShell, listen as shellListen, type ShellInfo } from '../shell';
import { MediaViewer } from '../viewer/MediaViewer';
import { GalleryTop } from './GalleryTop';
import { useBootHandoff } from './useBootHandoff';
import { useFilterControls } from './useFilterControls';
import { useGalleryArchive } from './useGalleryArchive';
import { useGalleryFeeds } from './useGalleryFeeds';
import { useGalleryKeys } from './useGalleryKeys';
import { useGalleryMenus } from './useGalleryMenus';
import { useGalleryModels, type GalleryViewer } from './useGalleryModels';
import { useShownList } from './useShownList';
import { useSidebarLink } from './useSidebarLink';
import { useTileCommands } from './useTileCommands';

export type { GalleryViewer } from './useGalleryModels';

export interface GalleryProps {
  /** The shell's description of itself, for the media URLs; the shell's by default. */
  shellInfo?: () => Promise<ShellInfo>;
  listen?: ListenFn;
  /** The media viewer; the page's own by default. */
  viewer?: GalleryViewer;
}

const MENU_OPTIONS: Omit<MenuOptions, 'archiveComicDefault'> = { comicAvailable: true, archiveAvailable: true };

export function Gallery({ shellInfo = detectShell, listen = shellListen, viewer }: GalleryProps) {
  const { invoke, settings: settingsStore, search, addMediaFolder, openHelp, metadata, window: win } = useChrome();
  const boot = useBootController();
  const bootState = useSyncExternalStore(boot.subscribe, boot.getState);
  const settings = useSyncExternalStore(settingsStore.subscribe, settingsStore.get) ?? bootState.settings;
  const query = useSyncExternalStore(search.subscribe, search.getQuery);
  const { model, ownViewer, shownViewer, currentViewer, actions } = useGalleryModels(viewer);
  const shown = useSyncExternalStore(ownViewer.subscribe, ownViewer.get);
  const infoOpen = useSyncExternalStore(ownViewer.subscribe, ownViewer.isInfoOpen);
  const state = useSyncExternalStore(model.client.subscribe, model.client.getState);
  const selection = useSyncExternalStore(model.selection.subscribe, model.selection.get);
  const windowFocused = useWindowFocus();
  const [dateFilter, setDateFilter] = useState<DateFilter | null>(null);
  const [onScreen, setOnScreen] = useState<GalleryItem[]>([]);
  const screenRef = useRef<HTMLDivElement>(null);
  const views = useGalleryArchive(model, listen, settings, dateFilter, setDateFilter, screenRef);
  const { archive, archiveSession, archiveView, comic } = views;
  useSidebarLink(model, archive, settings?.selected_folder ?? null);
  const basesKnown = useGalleryFeeds(model, ownViewer, archive.history, listen, shellInfo);
  const { filter, preview, watchedFolderCount } = useShownList(model, archive, settings, query, dateFilter);
  useBootHandoff(model, boot, bootState, filter !== null, archive.history, state.isInitialCatalogLoaded);
  const menus = useGalleryMenus();
  useGalleryKeys(menus, model, actions, currentViewer, views);
  const filters = useFilterControls(model, archive, menus, setDateFilter);
  const tiles = useTileCommands(model, actions, currentViewer, views);

  if (!basesKnown || !settings || !filter) return null;

  const scope: ViewScope = {
    ...settingsCriteria(settings, query),
    archiveSession: archiveSession !== null,
    tempFolder: preview,
    folderPath: settings.selected_folder,
  };
  const chips = filterChips(scope);
  const emptyKind = emptyStateKind({
    archiveOpening: archiveSession?.isLoading ?? false,
    bootPhase: bootState.phase,
    windowLoading: state.isCatalogLoading || !state.isInitialCatalogLoaded,
    filtersActive: chips.length > 0 || dateFilter !== null,
    archiveSession: archiveSession !== null,
    archiveEntriesListed: archive.shown?.length ?? 0,
    mediaFolderCount: Math.max(watchedFolderCount, bootState.watchedFolders.length),
    filteredCount: state.items.length,
  });
  const emptyScreen = emptyKind && (
    <GalleryEmptyState
      kind={emptyKind}
      archiveName={archiveSession?.name}
      onCancelArchive={() => void archive.controller.handleCloseArchiveSession()}
      onCloseArchive={() => void archive.controller.handleCloseArchiveSession()}
      onClearFilters={filters.clearAll}
      onAddFolder={addMediaFolder}
      onOpenHelp={openHelp}
    />
  );
  if (emptyKind === 'welcome' || emptyKind === 'loading' || emptyKind === 'migrating') return emptyScreen;

  return (
    <div ref={screenRef} className="flex h-full flex-col">
      <GalleryTop
        scope={scope}
        chips={chips}
        settings={settings}
        state={state}
        selection={selection}
        dateFilter={dateFilter}
        onScreen={onScreen}
        gridShown={!emptyScreen}
        archiveOpening={emptyKind === 'archive-opening'}
        model={model}
        actions={actions}
        menus={menus}
        filters={filters}
        views={views}
      />
      <div className="relative min-h-0 flex-1">
        {emptyScreen ?? (
          <TileQueuesContext.Provider value={model.queues}>
            <GalleryView
              items={state.items}
              window={state}
              catalogMode={!model.client.isLocalMode}
              layoutMode={layoutModeOf(settings.layout_mode)}
              cellRange={cellRangeOf(settings.grid_size)}
              cache={model.cache}
              nudge={model.nudge}
              selection={selection}
              viewerOpen={shownViewer.isOpen()}
              windowFocused={windowFocused}
              sortBy={filter.sort_by}
              onAnchor={tiles.onAnchor}
              onShift={tiles.onShift}
              onJumpToRatio={tiles.onJump}
              onVisibleItems={setOnScreen}
              onUserScroll={menus.closeContextMenu}
              onOpen={tiles.onOpen}
              onToggleSelect={tiles.onToggleSelect}
              onContextMenu={menus.openContextMenu}
              onDragOut={tiles.onDragOut}
              readingHistory={archive.historyMap}
            />
          </TileQueuesContext.Provider>
        )}
      </div>
      {shown && !viewer && (
        <MediaViewer
          item={shown.item}
          items={shown.list}
          infoOpen={infoOpen}
          onToggleInfo={ownViewer.toggleInfo}
          onClose={ownViewer.close}
          onNavigate={ownViewer.navigate}
          onSettle={ownViewer.settle}
          place={shown.place}
          onStepBeyond={ownViewer.stepBeyond}
          onToggleFavorite={(item) => void actions.toggleFavorite(item)}
          onDelete={(item) => void actions.deleteOne(item)}
          invoke={invoke}
          metadata={metadata}
          win={win}
          onOpenComic={(item) => {
            const list = [...shown.list];
            ownViewer.close();
            if (archiveView) void comic.openArchiveView(archiveView, item);
            else void comic.openItem(item, model.client.getState().items, settings.sort_by, list);
          }}
        />
      )}
      {comic.element}
      {menus.menus.context && (
        <TileContextMenu
          request={menus.menus.context}
          options={{ ...MENU_OPTIONS, archiveComicDefault: settings.archive_default_comic_mode ?? false }}
          onAction={tiles.onMenuAction}
          onClose={menus.closeContextMenu}
        />
      )}
    </div>
  );
}
