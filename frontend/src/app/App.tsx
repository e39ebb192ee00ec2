// The page root: runs the boot and shows its screens inside the page's frame.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { PageChrome } from './PageChrome';
import { BootFailureScreen, LoadingScreen, MigratingScreen } from '../common/BootScreens';
import { BootContext } from '../page/BootContext';
import type { BootController, BootPhase } from '../page/boot';
import { Gallery } from './Gallery';
import { PageSettingsStore } from '../page/settingsStore';
import { appWindow, detectShell, invoke as shellInvoke, isInShell, type ShellInfo } from '../shell';
import { themeOf } from '../page/settings';
import { useDocumentTheme } from '../page/theme';

interface Props {
  boot: BootController;
  reload: () => void;
  /** The back end of the frame's views; the shell's by default. */
  invoke?: (name: string, args?: Record<string, unknown>) => Promise<unknown>;
  inShell?: () => Promise<boolean>;
  /** The shell's description of itself (the media URLs' base); the shell's by default. */
  shellInfo?: () => Promise<ShellInfo>;
}

function GalleryArea({ phase, shellInfo }: { phase: BootPhase; shellInfo: () => Promise<ShellInfo> }) {
  if (phase === 'migrating') return <MigratingScreen />;
  if (phase === 'init' || phase === 'loading') return <LoadingScreen />;
  return <Gallery shellInfo={shellInfo} />;
}

export function App({ boot, reload, invoke = shellInvoke, inShell = isInShell, shellInfo = detectShell }: Props) {
  const state = useSyncExternalStore(boot.subscribe, boot.getState);
  useEffect(() => {
    void boot.start();
  }, [boot]);
  // The record the views change; it starts as the one the boot loaded.
  const [pageSettings] = useState(() => new PageSettingsStore());
  useEffect(() => {
    if (state.settings) pageSettings.load(state.settings);
  }, [state.settings, pageSettings]);
  const settings = useSyncExternalStore(pageSettings.subscribe, pageSettings.get);
  useDocumentTheme(themeOf(settings ?? state.settings ?? {}));

  return (
    <BootContext.Provider value={boot}>
      <div className="h-full" data-boot-phase={state.phase}>
        {state.phase === 'failed' ? (
          <BootFailureScreen error={state.error ?? ''} onRetry={reload} />
        ) : (
          <PageChrome
            invoke={invoke}
            window={appWindow}
            inShell={inShell}
            settings={pageSettings}
            watchedFolders={state.phase === 'ready' ? state.watchedFolders : undefined}
          >
            <GalleryArea phase={state.phase} shellInfo={shellInfo} />
          </PageChrome>
        )}
      </div>
    </BootContext.Provider>
  );
}
