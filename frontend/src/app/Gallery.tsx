// The gallery screen: the grid with its header, menus, chips, selection and keys, joined with the views it
// opens (the media viewer, an archive session, the comic reader) and with the sidebar's folders; the
// screens for nothing to show, the first catalog window handed to the boot, and live events.
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { ArchiveBar } from '../archive/ArchiveBar';
import { downloadEntry, extractSelectedEntries, saveEntryAs } from '../archive/extract';
import { useArchiveView } from '../archive/useArchiveView';
import { useChrome } from '../chrome/services';
import { copyText } from '../common/clipboard';
import { isTextField } from '../common/inputGuard';
import { useLatest } from '../common/useLatest';
import { useWindowFocus } from '../common/useWindowFocus';
import { CalendarPicker } from '../gallery/CalendarPicker';
import { emptyStateKind } from '../gallery/emptyState';
import { GalleryEmptyState } from '../gallery/GalleryEmptyState';
import { GalleryHeader } from '../gallery/GalleryHeader';
import { GalleryModel } from '../gallery/galleryModel';
import { GalleryView } from '../gallery/GalleryView';
import {
  chipPatch,
  CLEARED_FILTERS,
  countText,
  dateButtonText,
  filterChips,
  itemDateMs,
  viewTitle,
  visibleDateRange,
  type ViewScope,
} from '../gallery/headerModel';
import { copyImageFromUrl } from '../gallery/imageClipboard';
import { ItemActions, type ViewerHooks } from '../gallery/itemActions';
import { cellRangeOf, layoutModeOf } from '../gallery/layout';
import {
  CLOSED_MENUS,
  deletesSelection,
  escapeAction,
  openMenusOf,
  toggledMenu,
  withoutHeaderMenus,
  type GalleryMenus,
  type HeaderMenu,
  type MenuAction,
  type MenuOptions,
} from '../gallery/menuModel';
import { TileQueuesContext } from '../gallery/queues';
import { SelectionBar } from '../gallery/SelectionBar';
import { TileContextMenu, type ContextMenuRequest } from '../gallery/TileContextMenu';
import { getItemsByIds } from '../media/backend';
import { buildCatalogFilter, type DateFilter } from '../media/catalogFilter';
import type { ListenFn } from '../media/liveUpdates';
import { settingsCriteria, type PreviewItems } from '../media/localMode';
import { buildMediaUrl, mediaBasesFor, setMediaBases } from '../media/mediaUrls';
import { sameOrInside } from '../common/paths';
import { isPlaceholder, type GalleryItem } from '../media/types';
import { useBootController } from '../page/BootContext';
import { detectShell, downloadDir, listen as shellListen, pickFolder, type ShellInfo } from '../shell';
import { MediaViewer } from '../viewer/MediaViewer';
import { ViewerController, type ListPlace } from '../viewer/viewerController';
import { useGalleryComic } from './useGalleryComic';

export interface GalleryViewer extends ViewerHooks {
  /**
   * Shows the item over the list it was opened from (the gallery's items at that moment), a window at
   * `place` of the whole filtered list.
   */
  open(item: GalleryItem, list: readonly GalleryItem[], place?: ListPlace): void;
  /** The full item of a placeholder that was opened; shown if it is still the one on screen. */
  detailsArrived(item: GalleryItem): void;
}

export interface GalleryProps {
  /** The shell's description of itself, for the media URLs; the shell's by default. */
  shellInfo?: () => Promise<ShellInfo>;
  listen?: ListenFn;
  /** The media viewer; the page's own by default. */
  viewer?: GalleryViewer;
}

const MENU_OPTIONS: Omit<MenuOptions, 'archiveComicDefault'> = { comicAvailable: true, archiveAvailable: true };

export function Gallery({ shellInfo = detectShell, listen = shellListen, viewer }: GalleryProps) {
  const {
    invoke,
    settings: settingsStore,
    saver,
    search,
    refresh,
    notices,
    folders,
    addMediaFolder,
    openHelp,
    metadata,
    window: win,
    archiveEntries,
    catalogChanges,
  } = useChrome();
  const boot = useBootController();
  const bootState = useSyncExternalStore(boot.subscribe, boot.getState);
  const settings = useSyncExternalStore(settingsStore.subscribe, settingsStore.get) ?? bootState.settings;
  const query = useSyncExternalStore(search.subscribe, search.getQuery);
  const folderState = useSyncExternalStore(folders.subscribe, folders.get);
  const [model] = useState(
    () =>
      new GalleryModel({
        invoke,
        folderRemoved: (folder) => {
          const selected = settingsStore.get()?.selected_folder;
          if (selected && sameOrInside(selected, folder)) settingsStore.update({ selected_folder: undefined });
        },
        reloadWatchedFolders: () => void boot.reloadWatchedFolders(),
        // The folder views hold the previews' items in the back end's item form, which is the gallery's.
        previewItems: () => folders.get().tempItems as unknown as PreviewItems,
      }),
  );
  const [ownViewer] = useState(
    () =>
      new ViewerController(
        (ids) => getItemsByIds(invoke, ids),
        async (id) => {
          const moved = await model.client.moveAround(id);
          return moved && { items: moved.items.map(model.cache.resolveItem), offset: moved.windowOffset, total: moved.totalCatalogCount };
        },
      ),
  );
  const shown = useSyncExternalStore(ownViewer.subscribe, ownViewer.get);
  const infoOpen = useSyncExternalStore(ownViewer.subscribe, ownViewer.isInfoOpen);
  // The viewer may change between renders; the operations always reach the current one.
  const shownViewer: ViewerHooks = viewer ?? ownViewer;
  const currentViewer = useLatest(shownViewer);
  const [actions] = useState(
    () =>
      new ItemActions({
        invoke,
        showToast: notices.show,
        items: () => model.client.getState().items,
        setItems: (update) => model.client.setItems(update),
        scheduleCatalogRefresh: () => model.client.scheduleCatalogRefresh(),
        catalogChanged: catalogChanges.changed,
        selection: model.selection,
        viewer: () => currentViewer.current,
        writeText: copyText,
      }),
  );
  const state = useSyncExternalStore(model.client.subscribe, model.client.getState);
  const selection = useSyncExternalStore(model.selection.subscribe, model.selection.get);
  const [basesKnown, setBasesKnown] = useState(false);
  const windowFocused = useWindowFocus();
  const [dateFilter, setDateFilter] = useState<DateFilter | null>(null);
  const [menus, setMenus] = useState<GalleryMenus<ContextMenuRequest>>(CLOSED_MENUS);
  const [onScreen, setOnScreen] = useState<GalleryItem[]>([]);
  const [extracting, setExtracting] = useState(false);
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
  const comic = useGalleryComic(invoke, archive.history, archiveView, listen, notices.show);
  // The sidebar's extension list offers an open archive's own extensions.
  const archiveItems = archiveSession?.items ?? null;
  useEffect(() => {
    archiveEntries.show(archiveItems);
  }, [archiveEntries, archiveItems]);
  useEffect(
    () => () => {
      archiveEntries.show(null);
    },
    [archiveEntries],
  );

  // The sidebar's folder choice is the gallery's folder filter, saved with the settings; inside an archive
  // it leaves the archive toward that folder. The sidebar marks whatever the filter is now.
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
  const selectedFolder = settings?.selected_folder ?? null;
  useEffect(() => {
    folders.showSelectedFolder(selectedFolder);
  }, [folders, selectedFolder]);

  useEffect(() => () => model.dispose(), [model]);
  useEffect(() => {
    return model.follow(listen);
  }, [model, listen]);
  useEffect(() => {
    return ownViewer.follow(listen);
  }, [ownViewer, listen]);
  useEffect(() => {
    return refresh.register(() => model.client.fetchItems());
  }, [model, refresh]);
  useEffect(() => {
    return refresh.register(() => void archive.history.reload());
  }, [archive.history, refresh]);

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

  const filter = useMemo(() => (settings ? buildCatalogFilter({ settings, query, dateFilter }) : null), [settings, query, dateFilter]);
  // A chosen preview folder is shown from the page's own items, live as its chunks arrive.
  const preview = archiveSession ? null : (folderState.tempFolders.find((t) => t.path === folderState.selectedTempFolder) ?? null);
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
  // Leaving an archive or a preview asks for the window once, with the gallery's own filter and place.
  const localShown = archive.shown ?? previewShown;
  useEffect(() => {
    if (filter) model.showView(filter, localShown);
  }, [model, filter, localShown]);

  const ready = bootState.phase === 'ready' && filter !== null;
  const folderCount = bootState.watchedFolders.length;
  useEffect(() => {
    if (ready) model.client.bootReady(folderCount);
  }, [model, ready, folderCount]);
  useEffect(() => {
    if (bootState.phase === 'ready') void archive.history.reload();
  }, [bootState.phase, archive.history]);

  useEffect(() => {
    if (state.isInitialCatalogLoaded) boot.catalogWindowArrived({ refreshCatalogWindow: () => model.client.refreshCatalog() });
  }, [boot, model, state.isInitialCatalogLoaded]);

  const closeMenus = useCallback(() => setMenus((m) => (m === CLOSED_MENUS ? m : CLOSED_MENUS)), []);
  const closeContextMenu = useCallback(() => setMenus((m) => (m.context ? { ...m, context: null } : m)), []);

  const chooseDate = useCallback(
    (next: DateFilter | null) => {
      // Clearing keeps the view in place; a new filter starts at the top of its result.
      if (next === null) model.client.keepPlace();
      setDateFilter(next);
      setMenus((m) => ({ ...m, calendar: false }));
    },
    [model],
  );

  const clearAll = useCallback(() => {
    // Inside an archive the gallery goes back to no filter at all, not to the one it had.
    archive.controller.discardArchiveSession();
    folders.showSelectedTempFolder(null);
    search.setText('');
    settingsStore.update(CLEARED_FILTERS);
    setDateFilter(null);
    model.selection.clear();
  }, [search, settingsStore, model, archive.controller, folders]);

  // A click anywhere closes the header's menus and the calendar; their own clicks stay inside them.
  useEffect(() => {
    const onClick = () => setMenus(withoutHeaderMenus);
    window.addEventListener('click', onClick);
    return () => window.removeEventListener('click', onClick);
  }, []);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      // The comic reader takes the keys while it is open.
      if (isTextField(event.target) || comic.isOpen) return;
      if (event.key === 'Escape') {
        const action = escapeAction(openMenusOf(menus), model.selection.get().size, archiveSession !== null);
        if (action === 'close-menus') closeMenus();
        else if (action === 'clear-selection') model.selection.clear();
        else if (action === 'close-archive') void archive.controller.handleCloseArchiveSession();
      } else if (event.key === 'Delete') {
        if (deletesSelection(model.selection.get().size, currentViewer.current.isOpen())) void actions.deleteSelected();
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [menus, model, actions, closeMenus, currentViewer, archiveSession, archive.controller, comic.isOpen]);

  const onAnchor = useCallback((anchor: { id: string; viewportY: number }) => model.client.setCurrentAnchor(anchor), [model]);
  const onShift = useCallback((direction: 'prev' | 'next') => model.client.handleShiftWindow(direction), [model]);
  const onJump = useCallback((ratio: number) => model.client.handleJumpToRatio(ratio), [model]);
  const onToggleSelect = useCallback((item: GalleryItem) => model.selection.toggle(item.id), [model]);
  const onDragOut = useCallback((item: GalleryItem) => model.dragOut(item), [model]);
  const onContextMenu = useCallback(
    (item: GalleryItem, x: number, y: number, element: HTMLElement) => setMenus({ ...CLOSED_MENUS, context: { item, x, y, element } }),
    [],
  );
  const onOpen = useCallback(
    (item: GalleryItem) => {
      if (item.media_type === 'archive') {
        if (settingsStore.get()?.archive_default_comic_mode) comic.openArchiveAsComic(item);
        else void archive.controller.handleOpenArchiveSession(item);
        return;
      }
      const hooks = currentViewer.current as Partial<GalleryViewer>;
      if (!hooks.open) return;
      // Known details come along, so that stepping lands on placeholders as rarely as may be.
      const { items, windowOffset, totalCatalogCount } = model.client.getState();
      hooks.open(item, items.map(model.cache.resolveItem), { offset: windowOffset, total: Math.max(totalCatalogCount, items.length) });
      if (isPlaceholder(item)) {
        void getItemsByIds(invoke, [item.id]).then(([full]) => {
          if (full) hooks.detailsArrived?.(full);
        });
      }
    },
    [model, invoke, currentViewer, archive.controller, comic, settingsStore],
  );

  const onMenuAction = useCallback(
    (action: MenuAction, item: GalleryItem) => {
      switch (action) {
        case 'open-default':
          return void actions.openWithDefaultApp(item);
        case 'reveal':
          return void actions.reveal(item);
        case 'favorite':
          return void actions.toggleFavorite(item);
        case 'copy-file':
          return void actions.copyFile(item);
        case 'copy-path':
          return void actions.copyPath(item);
        case 'copy-prompt':
        case 'copy-workflow':
          return void actions.copyMetadata(item, action);
        case 'delete':
          return void actions.deleteOne(item);
        case 'open-viewer':
          return onOpen(item);
        case 'open-archive':
          return void archive.controller.handleOpenArchiveSession(item);
        case 'open-comic':
          if (item.media_type === 'archive') return comic.openArchiveAsComic(item);
          if (archiveView) return void comic.openArchiveView(archiveView, item);
          return void comic.openItem(item, model.client.getState().items, settingsStore.get()?.sort_by ?? 'date_desc');
        case 'download':
          return void downloadEntry(invoke, item);
        case 'save-as':
          return void saveEntryAs(invoke, item);
        case 'copy-image':
          return void copyImageFromUrl(buildMediaUrl(item));
        default:
          return undefined;
      }
    },
    [actions, onOpen, invoke, archive.controller, archiveView, comic, model, settingsStore],
  );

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
    mediaFolderCount: Math.max(folderState.watchedFolders.length, folderCount),
    filteredCount: state.items.length,
  });
  const emptyScreen = emptyKind && (
    <GalleryEmptyState
      kind={emptyKind}
      archiveName={archiveSession?.name}
      onCancelArchive={() => void archive.controller.handleCloseArchiveSession()}
      onCloseArchive={() => void archive.controller.handleCloseArchiveSession()}
      onClearFilters={clearAll}
      onAddFolder={addMediaFolder}
      onOpenHelp={openHelp}
    />
  );
  if (emptyKind === 'welcome' || emptyKind === 'loading' || emptyKind === 'migrating') return emptyScreen;

  // Without the grid no tile is visible, whatever tiles it reported last.
  const range = emptyScreen ? null : visibleDateRange(onScreen);
  const firstVisibleMs = onScreen.length > 0 ? itemDateMs(onScreen[0]) : null;
  const extractSelection = (chooseFolder: () => Promise<string | null>) => {
    if (!archiveSession || archive.shown === null || selection.size === 0) return;
    setExtracting(true);
    void extractSelectedEntries(invoke, archiveSession.id, archive.shown, selection, chooseFolder)
      .then((done) => done && model.selection.clear())
      .finally(() => setExtracting(false));
  };
  const toggle = (menu: HeaderMenu) => setMenus((m) => toggledMenu(m, menu));

  return (
    <div className="flex h-full flex-col">
      <GalleryHeader
        title={viewTitle(scope)}
        count={countText(state.totalCatalogCount, state.items.length)}
        dateText={dateButtonText(dateFilter, range)}
        dateFiltered={dateFilter !== null}
        onToggleCalendar={() => toggle('calendar')}
        onClearDate={() => chooseDate(null)}
        calendar={
          menus.calendar && (
            <CalendarPicker
              items={state.items}
              calendarDays={state.calendarDays}
              filter={dateFilter}
              firstVisibleMs={firstVisibleMs}
              onChoose={chooseDate}
            />
          )
        }
        layout={layoutModeOf(settings.layout_mode)}
        onLayout={(mode) => settingsStore.update({ layout_mode: mode })}
        size={settings.grid_size}
        onSize={(size) => settingsStore.update({ grid_size: size })}
        sortBy={settings.sort_by}
        sortOpen={menus.sort}
        onToggleSort={() => toggle('sort')}
        onSort={(key) => {
          settingsStore.update({ sort_by: key });
          archive.controller.viewChanged();
          closeMenus();
        }}
        maxDimension={settings.max_dimension ?? null}
        lowResOpen={menus.lowRes}
        onToggleLowRes={() => toggle('lowRes')}
        onLowRes={(value) => {
          settingsStore.update({ max_dimension: value ?? undefined });
          model.selection.clear();
          archive.controller.lowResChanged();
          closeMenus();
        }}
        selectionBar={
          selection.size > 0 && (
            <SelectionBar
              count={selection.size}
              onFavorite={() => void actions.favoriteSelected()}
              onReanalyze={() => void actions.reanalyzeSelected()}
              onDelete={() => void actions.deleteSelected()}
              onClear={() => model.selection.clear()}
              archive={
                archiveSession
                  ? {
                      busy: extracting,
                      onDownload: () => extractSelection(downloadDir),
                      onSaveToFolder: () => extractSelection(() => pickFolder('展開先フォルダを選択')),
                    }
                  : undefined
              }
            />
          )
        }
        chips={chips}
        showChips={chips.length > 0}
        onRemoveChip={(chip) => {
          if (chip.remove.kind === 'query') search.setText('');
          if (chip.remove.kind === 'temp-folder') folders.showSelectedTempFolder(null);
          const patch = chipPatch(chip, settings);
          if (patch) settingsStore.update(patch);
        }}
        onClearAll={clearAll}
      />
      {archiveSession && (
        <ArchiveBar
          path={archiveSession.path}
          name={archiveSession.name}
          isLoading={archiveSession.isLoading}
          subfolders={archive.subfolders}
          subfolder={archive.subfolder}
          menuOpen={menus.subfolder}
          onToggleMenu={() => toggle('subfolder')}
          onChooseSubfolder={(choice) => {
            archive.chooseSubfolder(choice);
            closeMenus();
          }}
          onReset={() => void archive.controller.handleResetArchiveSession()}
          onOpenComic={archiveView ? () => void comic.openArchiveView(archiveView) : undefined}
          onClose={() => void archive.controller.handleCloseArchiveSession()}
        />
      )}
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
              onAnchor={onAnchor}
              onShift={onShift}
              onJumpToRatio={onJump}
              onVisibleItems={setOnScreen}
              onUserScroll={closeContextMenu}
              onOpen={onOpen}
              onToggleSelect={onToggleSelect}
              onContextMenu={onContextMenu}
              onDragOut={onDragOut}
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
      {menus.context && (
        <TileContextMenu
          request={menus.context}
          options={{ ...MENU_OPTIONS, archiveComicDefault: settings.archive_default_comic_mode ?? false }}
          onAction={onMenuAction}
          onClose={closeContextMenu}
        />
      )}
    </div>
  );
}
