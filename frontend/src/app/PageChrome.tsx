// The page's frame around the gallery: the title bar, the settings page, the help dialog and the notice
// line, with the settings saves running from the moment the settings are loaded.
import { useCallback, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from 'react';
import { AnalysisStatusPill } from '../analysis/AnalysisStatusPill';
import { analysisClient } from '../analysis/client';
import { useAnalysisStatus, type AnalysisStatusView } from '../analysis/useAnalysisStatus';
import { folderClient } from '../folders/client';
import { FolderViewsController } from '../folders/controller';
import { isRegistering } from '../folders/folderState';
import { followFolderEvents } from '../folders/eventIntake';
import { FilterPanel } from '../filters/FilterPanel';
import { Sidebar } from '../sidebar/Sidebar';
import { AppFrame } from '../frame/AppFrame';
import { HelpDialog } from '../help/HelpDialog';
import { NoticeLine } from '../notice/NoticeLine';
import { NoticeController } from '../notice/notices';
import { SettingsPage } from '../settings/SettingsPage';
import { SettingsSaver, type InvokeFn } from '../page/settingsSaver';
import type { PageSettingsStore } from '../page/settingsStore';
import { TitleBar } from '../titlebar/TitleBar';
import { askShellAgain, detectShell, listen, onEventStreamLost, onEventStreamResumed, pickFolder } from '../shell';
import { BackendLink } from '../chrome/backendLink';
import { mediaBasesFor, setMediaBases } from '../media/mediaUrls';
import { BootContext } from '../page/BootContext';
import { useLatest } from '../common/useLatest';
import { ViewerMetadataCache } from '../media/metadataCache';
import { OpenArchiveEntries } from '../chrome/archiveEntries';
import { SearchText } from '../common/searchText';
import { CatalogChanges } from '../chrome/catalogChanges';
import { ChromeContext, DataRefresh, type AppWindow, type ChromeServices } from '../chrome/services';

declare global {
  interface Window {
    /** The frame's entry for code outside its components (and for automation): opens the help dialog. */
    __lorvaneFrame?: { openHelp: () => void };
  }
}

interface Props {
  invoke: InvokeFn;
  window: AppWindow;
  inShell: () => Promise<boolean>;
  settings: PageSettingsStore;
  /** The watched folders the boot loaded. */
  watchedFolders?: string[];
  children?: ReactNode;
}

const ignoreActivity = () => {};

function StatusPill({ status }: { status: AnalysisStatusView }) {
  const active = status.metadataScanProgress !== null && status.metadataScanProgress.phase !== 'idle';
  return (
    <AnalysisStatusPill
      scanProgress={status.scanProgress}
      metadataScanProgress={status.metadataScanProgress}
      paused={status.paused}
      pauseBusy={status.pauseBusy}
      pauseReady={status.pauseReady}
      error={status.error}
      hasPendingAnalysis={status.hasPendingAnalysis || active}
      registering={status.registering}
      onToggleMetadataScanPause={status.toggle}
    />
  );
}

export function PageChrome({ invoke, window: win, inShell, settings, watchedFolders, children }: Props) {
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  // For the links to a back end started anew, which outlive renders.
  const boot = useContext(BootContext);
  const restart = useLatest({ boot, settings });
  const [services] = useState<ChromeServices>(() => {
    const refresh = new DataRefresh();
    const notices = new NoticeController();
    const catalogChanges = new CatalogChanges();
    const folders = new FolderViewsController({
      client: folderClient(invoke, pickFolder),
      showToast: notices.show,
      refresh: () => refresh.refresh(),
      catalogChanged: catalogChanges.changed,
    });
    return {
      invoke,
      window: win,
      inShell,
      settings,
      saver: new SettingsSaver(settings, { invoke, window: win, target: window }),
      notices,
      search: new SearchText(),
      refresh,
      catalogChanges,
      metadata: new ViewerMetadataCache(invoke),
      folders,
      archiveEntries: new OpenArchiveEntries(),
      analysis: analysisClient(invoke, listen),
      addMediaFolder: () => void folders.addWatchedFolder(),
      openHelp: () => setHelpOpen(true),
    };
  });
  const openHelp = services.openHelp;
  const refreshData = useCallback(() => services.refresh.refresh(), [services]);
  const status = useAnalysisStatus(services.analysis, inShell, refreshData, ignoreActivity);
  const { setRegistering } = status;
  useEffect(() => {
    const follow = () => setRegistering(isRegistering(services.folders.get()));
    follow();
    return services.folders.subscribe(follow);
  }, [services, setRegistering]);
  const record = useSyncExternalStore(settings.subscribe, settings.get);
  const sidebarOpen = record?.is_sidebar_open ?? true;

  useEffect(() => {
    if (watchedFolders) services.folders.setWatchedFolders(watchedFolders);
  }, [watchedFolders, services]);

  // The worker analyses in the order the gallery shows; it hears of the order when the page starts and on
  // every change.
  const sortBy = record?.sort_by;
  useEffect(() => {
    if (sortBy === undefined) return;
    void inShell().then((yes) => {
      if (yes) void services.analysis.setMetadataScanSort(sortBy);
    });
  }, [sortBy, inShell, services]);
  const closeHelp = useCallback(() => setHelpOpen(false), []);

  useEffect(() => {
    services.saver.start();
    const stopFollowing = services.metadata.followSyncEvents(listen);
    const stopFolderEvents = followFolderEvents(listen, services.folders);
    const stopCatalogChanges = services.catalogChanges.follow(listen);
    // The folder tree's counts follow the catalog; the extension counts follow it in their own panel.
    const stopSubfolderCounts = services.catalogChanges.subscribe(() => void services.folders.reloadExpandedSubfolders());
    const link = new BackendLink({
      shellInfo: detectShell,
      askShellAgain,
      notices: services.notices,
      newBackend: (info) => {
        setMediaBases(mediaBasesFor(info));
        restart.current.boot?.backendRestarted();
        const sortBy = restart.current.settings.get()?.sort_by;
        if (sortBy !== undefined) void services.analysis.setMetadataScanSort(sortBy);
      },
      // Events lost while the stream was down: what the page read at its start is read again.
      readAgain: () => {
        void services.folders.reloadWatchedFolders();
        services.refresh.refresh({ keepPlace: true });
        services.catalogChanges.changed();
      },
    });
    const stopLost = onEventStreamLost(() => void link.lost());
    const stopResumed = onEventStreamResumed(() => void link.resumed());
    return () => {
      stopLost();
      stopResumed();
      stopFollowing();
      stopFolderEvents();
      stopCatalogChanges();
      stopSubfolderCounts();
      services.catalogChanges.dispose();
      services.saver.stop();
      services.notices.dispose();
      services.search.dispose();
    };
  }, [services, restart]);

  useEffect(() => {
    window.__lorvaneFrame = { openHelp };
    return () => {
      delete window.__lorvaneFrame;
    };
  }, [openHelp]);

  const overlays = useMemo(
    () => (
      <>
        {settingsOpen && <SettingsPage onClose={() => setSettingsOpen(false)} />}
        {helpOpen && <HelpDialog onClose={closeHelp} onAddMediaFolder={services.addMediaFolder} />}
        <NoticeLine notices={services.notices} />
      </>
    ),
    [settingsOpen, helpOpen, closeHelp, services],
  );

  return (
    <ChromeContext.Provider value={services}>
      <AppFrame
        titleBar={<TitleBar onOpenSettings={() => setSettingsOpen(true)} status={<StatusPill status={status} />} />}
        sidebar={
          <Sidebar
            controller={services.folders}
            open={sidebarOpen}
            progress={status.metadataScanProgress}
            paused={status.paused}
            filters={<FilterPanel services={services} open={sidebarOpen} ready={watchedFolders !== undefined} />}
          />
        }
        overlays={overlays}
      >
        {children}
      </AppFrame>
    </ChromeContext.Provider>
  );
}
