// The page root: runs the boot and shows its screens inside the page's frame.
import { useEffect, useSyncExternalStore } from 'react';
import { AppFrame } from '../frame/AppFrame';
import { BootFailureScreen, LoadingScreen, MigratingScreen } from '../frame/BootScreens';
import { BootContext } from './BootContext';
import type { BootController, BootPhase } from './boot';
import { themeOf } from './settings';
import { useDocumentTheme } from './theme';

interface Props {
  boot: BootController;
  reload: () => void;
}

function GalleryArea({ phase }: { phase: BootPhase }) {
  if (phase === 'migrating') return <MigratingScreen />;
  if (phase === 'init' || phase === 'loading') return <LoadingScreen />;
  return null;
}

export function App({ boot, reload }: Props) {
  const state = useSyncExternalStore(boot.subscribe, boot.getState);
  useEffect(() => {
    void boot.start();
  }, [boot]);
  useDocumentTheme(themeOf(state.settings ?? {}));

  return (
    <BootContext.Provider value={boot}>
      <div className="h-full" data-boot-phase={state.phase}>
        {state.phase === 'failed' ? (
          <BootFailureScreen error={state.error ?? ''} onRetry={reload} />
        ) : (
          <AppFrame>
            <GalleryArea phase={state.phase} />
          </AppFrame>
        )}
      </div>
    </BootContext.Provider>
  );
}
