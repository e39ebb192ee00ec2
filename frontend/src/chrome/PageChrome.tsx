// The page's frame around the gallery: the title bar, the settings page, the help dialog and the notice
// line, with the settings saves running from the moment the settings are loaded.
import { useCallback, useEffect, useMemo, useState, type ReactNode } from 'react';
import { AppFrame } from '../frame/AppFrame';
import { HelpDialog } from '../help/HelpDialog';
import { NoticeLine } from '../notice/NoticeLine';
import { NoticeController } from '../notice/notices';
import { SettingsPage } from '../settings/SettingsPage';
import { SettingsSaver, type InvokeFn } from '../settings/saver';
import type { PageSettingsStore } from '../settings/store';
import { TitleBar } from '../titlebar/TitleBar';
import { listen, pickFolder } from '../shell';
import { ViewerMetadataCache } from '../viewer/metadata/metadataCache';
import { SearchText } from './searchText';
import { ChromeContext, DataRefresh, type AppWindow, type ChromeServices } from './services';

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
  sidebar?: ReactNode;
  /** The background analysis's indicator in the title bar. */
  status?: ReactNode;
  children?: ReactNode;
}

/** Adds a media folder: the folder picker, then the scan; any failure ends it without a word. */
async function addMediaFolder(invoke: InvokeFn, refresh: DataRefresh): Promise<void> {
  try {
    const folderPath = await pickFolder('メディアフォルダを選択');
    if (!folderPath) return;
    await invoke('scan_folder', { folderPath });
    refresh.refresh();
  } catch {
    // The folder list shows the folder's own error state.
  }
}

export function PageChrome({ invoke, window: win, inShell, settings, sidebar, status, children }: Props) {
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  const [services] = useState<ChromeServices>(() => {
    const refresh = new DataRefresh();
    return {
      invoke,
      window: win,
      inShell,
      settings,
      saver: new SettingsSaver(settings, { invoke, window: win, target: window }),
      notices: new NoticeController(),
      search: new SearchText(),
      refresh,
      metadata: new ViewerMetadataCache(invoke),
      addMediaFolder: () => void addMediaFolder(invoke, refresh),
      openHelp: () => setHelpOpen(true),
    };
  });
  const openHelp = services.openHelp;
  const closeHelp = useCallback(() => setHelpOpen(false), []);

  useEffect(() => {
    services.saver.start();
    const stopFollowing = services.metadata.followSyncEvents(listen);
    return () => {
      stopFollowing();
      services.saver.stop();
      services.notices.dispose();
      services.search.dispose();
    };
  }, [services]);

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
      <AppFrame titleBar={<TitleBar onOpenSettings={() => setSettingsOpen(true)} status={status} />} sidebar={sidebar} overlays={overlays}>
        {children}
      </AppFrame>
    </ChromeContext.Provider>
  );
}
