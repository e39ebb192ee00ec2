// The page root's side of archive sessions: its operations over the gallery's filters, the entries shown
// (the chosen subfolder, then the gallery's local filter and sort), the metadata that arrives for them and
// the reading history map.
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import type { PageSettings } from '../page/settings';
import type { SearchText } from '../common/searchText';
import type { DateFilter } from '../media/catalogFilter';
import type { ListenFn } from '../media/liveUpdates';
import { readBatchSync, readMetadataSyncs } from '../media/liveUpdates';
import { localFilter, localSort, settingsCriteria } from '../media/localMode';
import type { GalleryItem, InvokeFn, MetadataSync } from '../media/types';
import type { SettingsSaver } from '../page/settingsSaver';
import type { PageSettingsStore } from '../page/settingsStore';
import { ReadingHistoryStore } from '../media/historyMap';
import { captureNormalState, heldSettingsOf, restorePlanOf, type WindowAnchor } from './normalState';
import type { ArchiveNotice } from './openFailure';
import { ArchiveSessionController, type ArchiveViewFilters } from './sessionController';
import { archiveSubfoldersOf, isInSubfolder } from '../media/subfolders';

/** What the archive view changes in the grid it shows in: the place to come back to, and the selection. */
export interface ArchiveGrid {
  client: { setPendingAnchor(anchor: WindowAnchor | null): void };
  selection: { clear(): void };
}

export interface ArchiveViewDeps {
  invoke: InvokeFn;
  listen: ListenFn;
  settingsStore: PageSettingsStore;
  saver: SettingsSaver;
  search: SearchText;
  model: ArchiveGrid;
  dateFilter: DateFilter | null;
  setDateFilter: (filter: DateFilter | null) => void;
  currentAnchor: () => WindowAnchor | null;
  showToast: (text: string) => void;
  archiveNotice: ArchiveNotice;
  /** The preview folder the gallery shows (the sidebar's choice), put aside with the gallery's filters. */
  tempFolder: { get: () => string | null; set: (path: string | null) => void };
}

/** The gallery's list of an archive session, every folder: its local filter, then its sort. */
function archiveListOf(items: readonly GalleryItem[], settings: PageSettings, query: string): GalleryItem[] {
  const passes = localFilter(settingsCriteria(settings, query));
  return localSort(items.filter(passes), settings.sort_by);
}

/** The latest values for the controller, which reads them between renders. */
interface Live {
  deps: ArchiveViewDeps;
  subfolder: string | null;
  setSubfolder: (subfolder: string | null) => void;
}

export function useArchiveView(deps: ArchiveViewDeps) {
  const [subfolder, setSubfolderState] = useState<string | null>(null);
  const [live] = useState<Live>(() => ({ deps, subfolder: null, setSubfolder: () => undefined }));
  live.deps = deps;
  live.subfolder = subfolder;
  live.setSubfolder = (next) => {
    live.subfolder = next;
    setSubfolderState(next);
  };
  const [history] = useState(() => new ReadingHistoryStore(deps.invoke));
  const [metadata] = useState(() => new Map<string, MetadataSync>());
  const [controller] = useState(() => {
    const settings = () => live.deps.settingsStore.get() as PageSettings;
    return new ArchiveSessionController({
      invoke: deps.invoke,
      captureNormalState: () =>
        captureNormalState(
          {
            anchor: live.deps.currentAnchor(),
            dateFilter: live.deps.dateFilter,
            searchQuery: live.deps.search.getText(),
            debouncedQuery: live.deps.search.getQuery(),
            selectedTempFolder: live.deps.tempFolder.get(),
            settings: settings(),
          },
          (s) => live.deps.saver.saveForArchiveOpen(s),
        ),
      restoreNormalState: (state, target) => {
        const plan = restorePlanOf(state, target);
        if (plan.anchor) live.deps.model.client.setPendingAnchor(plan.anchor);
        if (plan.filters) {
          live.deps.setDateFilter(plan.filters.dateFilter);
          live.deps.search.restore(plan.filters.searchQuery, plan.filters.debouncedQuery);
        }
        live.deps.settingsStore.update(plan.settings);
        if (plan.tempFolder !== undefined) live.deps.tempFolder.set(plan.tempFolder);
      },
      applyArchiveFilters: (f: ArchiveViewFilters) => {
        live.setSubfolder(f.subfolder);
        live.deps.setDateFilter(null);
        live.deps.search.restore('', '');
        live.deps.tempFolder.set(null);
        live.deps.settingsStore.update({
          selected_folder: undefined,
          selected_extensions: f.extensions && f.extensions.length > 0 ? f.extensions : undefined,
          selected_media_types: undefined,
          only_favorites: false,
          only_with_metadata: false,
          only_without_metadata: false,
          max_dimension: f.maxDimension ?? undefined,
          sort_by: f.sortBy,
        });
        live.deps.model.selection.clear();
      },
      resetArchiveFilters: (normal) => {
        live.setSubfolder(null);
        live.deps.settingsStore.update({
          sort_by: 'name_asc',
          selected_extensions: undefined,
          max_dimension: normal?.maxDimension ?? undefined,
        });
        live.deps.model.selection.clear();
      },
      currentFilters: () => {
        const s = settings();
        return {
          subfolder: live.subfolder,
          sortBy: s.sort_by,
          extensions: s.selected_extensions ?? null,
          maxDimension: s.max_dimension ?? null,
        };
      },
      setSubfolder: (next) => live.setSubfolder(next),
      clearSelection: () => live.deps.model.selection.clear(),
      updateReadingHistoryMap: (update) => history.update(update),
      showToast: (text) => live.deps.showToast(text),
      archiveNotice: deps.archiveNotice,
      sessionMetadata: () => metadata,
    });
  });
  const state = useSyncExternalStore(controller.subscribe, controller.getState);
  const historyMap = useSyncExternalStore(history.subscribe, history.get);

  useEffect(() => () => controller.dispose(), [controller]);
  // The saves made while an archive is shown carry the normal gallery's filters.
  useEffect(() => {
    deps.saver.holdFilters(state.normal ? heldSettingsOf(state.normal) : null);
  }, [deps.saver, state.normal]);
  const { listen } = deps;
  useEffect(() => {
    return listen('media-items-metadata-sync', (payload) => {
      const syncs = readMetadataSyncs(payload);
      for (const sync of syncs) metadata.set(sync.id, sync);
      controller.applyMetadata(syncs);
    });
  }, [listen, controller, metadata]);

  useEffect(() => {
    return listen('folder-unwatched', (payload) => {
      const { folder_path: folder, cleanup_pending: cleanupPending } = (payload ?? {}) as Record<string, unknown>;
      if (typeof folder === 'string' && cleanupPending === true) void controller.folderRemoved(folder);
    });
  }, [listen, controller]);

  // A new archive or a deletion may change what the tiles' progress marks read.
  useEffect(() => {
    return listen('media-items-batch-sync', (payload) => {
      const { created, deletedIds } = readBatchSync(payload);
      if (deletedIds.length > 0 || created.some((item) => item.media_type === 'archive')) void history.reload();
    });
  }, [listen, history]);

  const session = state.session;
  const settings = deps.settingsStore.get();
  const query = deps.search.getQuery();
  const subfolders = useMemo(() => archiveSubfoldersOf(session?.items ?? []), [session?.items]);
  // The gallery's list of the session, every folder; the grid shows the chosen subfolder of it.
  const listed = useMemo<GalleryItem[] | null>(
    () => (session && settings ? archiveListOf(session.items, settings, query) : null),
    [session, settings, query],
  );
  const shown = useMemo(() => listed && listed.filter((item) => isInSubfolder(item, subfolder)), [listed, subfolder]);
  /** The session's entries read again through its opening, listed as the gallery lists them now. */
  const reopenListed = useCallback(
    async (archiveId: string): Promise<GalleryItem[]> => {
      const items = await controller.reopenEntries(archiveId);
      const now = live.deps.settingsStore.get();
      return now ? archiveListOf(items, now, live.deps.search.getQuery()) : items;
    },
    [controller, live],
  );

  return {
    controller,
    session,
    isOpening: state.pendingId !== null && (!session || session.isLoading),
    subfolder,
    subfolders,
    listed,
    /** The entries the grid shows; the page root hands them to the model after its filter. */
    shown,
    history,
    historyMap,
    reopenListed,
    chooseSubfolder: (next: string | null) => {
      live.setSubfolder(next);
      controller.viewChanged();
    },
  };
}
