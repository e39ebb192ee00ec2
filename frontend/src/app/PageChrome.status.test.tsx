// The frame's analysis pill and sidebar over a scripted back end: pending work, the pause switch, the sort
// order handed to the worker and the folder events reaching the sidebar.
import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { dispatchEvent, resetEventBridge, startEventBridge } from '../shell/events';
import { FakeEventSource, json, placePageAt, stubBackend } from '../shell/testing';
import { renderChrome } from './testing';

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
});
