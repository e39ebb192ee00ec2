// Test helpers of the frame: the page chrome over a scripted back end and a window that records requests.
import { render } from '@testing-library/react';
import { useEffect } from 'react';
import { vi } from 'vitest';
import { fallbackSettings, type PageSettings } from '../page/settings';
import { PageSettingsStore } from '../page/settingsStore';
import { PageChrome } from './PageChrome';
import { useChrome, type AppWindow } from '../chrome/services';
import { BootContext } from '../page/BootContext';
import type { BootController } from '../page/boot';

export type Answer = (args: Record<string, unknown>) => unknown;

/** Stands in for the views that load their data again when asked to. */
function RefreshProbe({ onRefresh }: { onRefresh: () => void }) {
  const { refresh } = useChrome();
  useEffect(() => {
    return refresh.register(onRefresh);
  }, [refresh, onRefresh]);
  return null;
}

/**
 * Commands answer from `routes`; a missing route fails with the dispatcher's not-found text. The page runs
 * in the window unless `inWindow` is false (the page over the headless server), where the window's own
 * requests ask nothing, as there. `boot`: the page's boot controller, for the frame's calls into it.
 */
export function renderChrome(
  routes: Record<string, Answer> = {},
  settings: PageSettings = { ...fallbackSettings(), theme: 'dark' },
  { inWindow = true, boot = null }: { inWindow?: boolean; boot?: BootController | null } = {},
) {
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  const invoke = vi.fn(async (name: string, args: Record<string, unknown> = {}) => {
    calls.push({ name, args });
    const route = routes[name] ?? (name === 'save_app_settings' ? () => null : undefined);
    if (!route) throw `Command ${name} not found`;
    return route(args);
  });
  const windowCalls: string[] = [];
  const request = (name: string, value: unknown = null) =>
    vi.fn(async () => {
      windowCalls.push(name);
      return value;
    });
  const win = {
    minimize: request('minimize'),
    maximize: request('maximize'),
    unmaximize: request('unmaximize'),
    toggleMaximize: request('toggleMaximize'),
    close: request('close'),
    startDragging: request('startDragging'),
    isMaximized: vi.fn(async () => false),
    isFullscreen: vi.fn(async () => false),
    setFullscreen: request('setFullscreen'),
    outerPosition: vi.fn(async () => ({ x: 0, y: 0 })),
    innerSize: vi.fn(async () => ({ width: 1280, height: 800 })),
    setPosition: request('setPosition'),
    setSize: request('setSize'),
    // The back end's command, as the window sends it.
    setTheme: vi.fn(async (theme: string) => (inWindow ? invoke('set_window_theme', { theme }) : null)),
    onMoved: () => () => {},
    onResized: () => () => {},
    onFocusChanged: () => () => {},
  } as unknown as AppWindow;
  const store = new PageSettingsStore();
  store.load(settings);
  const refreshes = vi.fn();
  const view = render(
    <BootContext.Provider value={boot}>
      <PageChrome invoke={invoke} window={win} inShell={async () => true} settings={store}>
        <RefreshProbe onRefresh={refreshes} />
      </PageChrome>
    </BootContext.Provider>,
  );
  const names = () => calls.map((c) => c.name);
  const saves = () => calls.filter((c) => c.name === 'save_app_settings').map((c) => c.args.settings as Record<string, unknown>);
  return { ...view, invoke, calls, names, saves, windowCalls, store, refreshes };
}
