// The frame's analysis pill and sidebar over a scripted back end: pending work, the pause switch, the sort
// order handed to the worker and the folder events reaching the sidebar.
import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { dispatchEvent, resetEventBridge, startEventBridge, STREAM_RETRY_FIRST_MS } from '../shell/events';
import { FakeEventSource, json, placePageAt, stubBackend } from '../shell/testing';
import { renderChrome } from './testing';
import { BACKEND_UNREACHABLE } from '../chrome/backendLink';
import { currentMediaBases, FALLBACK_BASES, mediaBasesFor, setMediaBases } from '../media/mediaUrls';
import type { BootController } from '../page/boot';

afterEach(() => {
  cleanup();
  resetEventBridge();
  vi.unstubAllGlobals();
  FakeEventSource.instances = [];
});

it('shows the waiting pill with the switch on, toggles it and tells the worker the sort order', async () => {
  let paused = false;
  const chrome = renderChrome({
    get_metadata_scan_status: () => paused,
    resume_pending_analysis: () => true,
    toggle_metadata_scan_pause: () => (paused = !paused),
    set_metadata_scan_sort: () => null,
  });
  const toggle = await screen.findByRole('switch', { name: 'バックグラウンド解析の実行' });
  await waitFor(() => expect((toggle as HTMLButtonElement).disabled).toBe(false));
  expect(toggle.getAttribute('aria-checked')).toBe('true');
  expect(document.querySelector('[data-pill-text]')!.textContent).toBe('開始待ち');
  fireEvent.click(toggle);
  await waitFor(() => expect(toggle.getAttribute('aria-checked')).toBe('false'));
  expect(document.querySelector('[data-pill-text]')!.textContent).toBe('一時停止');
  expect(screen.getByRole('img', { name: '一時停止中' })).toBeTruthy();
  expect(chrome.calls.filter((c) => c.name === 'set_metadata_scan_sort').map((c) => c.args)).toEqual([{ sortBy: 'date_desc' }]);
});

it('removes a folder from the sidebar when the back end unwatches it', async () => {
  renderChrome({ get_watched_folders: () => ['/m/a', '/m/b'] });
  act(() => dispatchEvent('scan-first-chunk', '/m/b'));
  await screen.findByTitle('/m/b');
  act(() => dispatchEvent('folder-unwatched', { folder_path: '/m/b', cleanup_pending: true }));
  expect(screen.queryByTitle('/m/b')).toBeNull();
  expect(screen.getByTitle('/m/a')).toBeTruthy();
});

it('reads the folders and the catalog again when the event stream opens again after it failed', async () => {
  placePageAt('http://127.0.0.1:4000/');
  stubBackend({ 'plugin:shell|info': () => json({ transport: 'http', asset_base: '/' }) });
  vi.stubGlobal('EventSource', FakeEventSource);
  startEventBridge();
  let folders = ['/m/a'];
  const chrome = renderChrome({ get_watched_folders: () => folders });
  await waitFor(() => expect(FakeEventSource.instances).toHaveLength(1));
  const first = FakeEventSource.instances[0];
  first.opened();
  act(() => first.push('scan-first-chunk', '"/m/a"'));
  await screen.findByTitle('/m/a');
  const asked = chrome.names().filter((name) => name === 'get_watched_folders').length;
  const refreshed = chrome.refreshes.mock.calls.length;
  // A folder added while the stream was down: its scan's events never arrive.
  first.failed();
  folders = ['/m/a', '/m/b'];
  await waitFor(() => expect(FakeEventSource.instances).toHaveLength(2));
  expect(chrome.refreshes).toHaveBeenCalledTimes(refreshed);
  act(() => FakeEventSource.instances[1].opened());
  await screen.findByTitle('/m/b');
  expect(chrome.names().filter((name) => name === 'get_watched_folders')).toHaveLength(asked + 1);
  expect(chrome.refreshes).toHaveBeenCalledTimes(refreshed + 1);
  // The gallery stays where the user is, as after a change it heard of.
  expect(chrome.refreshes).toHaveBeenLastCalledWith({ keepPlace: true });
});

it('while the back end is gone says so, and follows the one started anew when the stream is back', async () => {
  placePageAt('http://127.0.0.1:4000/');
  let info: { transport: string; asset_base: string } | null = { transport: 'http', asset_base: 'http://127.0.0.1:5000/t1/' };
  stubBackend({ 'plugin:shell|info': () => (info ? json(info) : Promise.reject(new TypeError('Failed to fetch'))) });
  vi.stubGlobal('EventSource', FakeEventSource);
  startEventBridge();
  const boot = { backendRestarted: vi.fn() } as unknown as BootController;
  const chrome = renderChrome({ set_metadata_scan_sort: () => null }, undefined, { boot });
  await waitFor(() => expect(FakeEventSource.instances).toHaveLength(1));
  const first = FakeEventSource.instances[0];
  first.opened();
  await waitFor(() => expect(chrome.names()).toContain('set_metadata_scan_sort'));
  setMediaBases(mediaBasesFor({ transport: 'http', assetBase: 'http://127.0.0.1:5000/t1/' }));
  info = null;
  first.failed();
  await screen.findByText(BACKEND_UNREACHABLE);
  // The page's own wait before it tries again; the bound only keeps a broken page from hanging.
  await waitFor(() => expect(FakeEventSource.instances).toHaveLength(2), { timeout: STREAM_RETRY_FIRST_MS + 10_000 });
  info = { transport: 'http', asset_base: 'http://127.0.0.1:5001/t2/' };
  act(() => FakeEventSource.instances[1].opened());
  await waitFor(() => expect(currentMediaBases().lorAsset).toBe('http://127.0.0.1:5001/t2/lor-asset/'));
  expect(screen.queryByText(BACKEND_UNREACHABLE)).toBeNull();
  expect(boot.backendRestarted).toHaveBeenCalledTimes(1);
  expect(chrome.calls.filter((c) => c.name === 'set_metadata_scan_sort').map((c) => c.args)).toEqual([
    { sortBy: 'date_desc' },
    { sortBy: 'date_desc' },
  ]);
  setMediaBases(FALLBACK_BASES);
});
