// Back-end events reaching the page's handlers, from the window's entry point and from the event stream.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { detectShell } from './detect';
import { listen, onEventStreamLost, onEventStreamResumed, startEventBridge, STREAM_RETRY_FIRST_MS } from './events';
import { FakeEventSource, json, placePageAt, stubBackend } from './testing';
import { appWindow } from './window';

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  FakeEventSource.instances = [];
});

describe('in the window', () => {
  function inWindow() {
    placePageAt('lorvane://app/index.html');
    stubBackend({});
    vi.stubGlobal('EventSource', FakeEventSource);
    startEventBridge();
  }

  it('hands the parsed payload to every handler of the name until it is unlistened', () => {
    inWindow();
    const first = vi.fn();
    const second = vi.fn();
    const other = vi.fn();
    const unlisten = listen('scan-progress', first);
    listen('scan-progress', second);
    listen('scan-first-chunk', other);
    window.__lorvaneEmit!('scan-progress', '{"current":1,"total":9,"current_file":"/m/ア.png"}');
    expect(first).toHaveBeenCalledWith({ current: 1, total: 9, current_file: '/m/ア.png' });
    expect(second).toHaveBeenCalledTimes(1);
    expect(other).not.toHaveBeenCalled();
    unlisten();
    unlisten();
    window.__lorvaneEmit!('scan-progress', '{"current":2}');
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledTimes(2);
  });

  it('unlistens one registration of a handler listened twice', () => {
    inWindow();
    const handler = vi.fn();
    const unlisten = listen('folder-unwatched', handler);
    listen('folder-unwatched', handler);
    unlisten();
    window.__lorvaneEmit!('folder-unwatched', '{}');
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it('drops a payload that is not JSON and survives a failing handler', () => {
    inWindow();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const after = vi.fn();
    listen('scan-first-chunk', () => {
      throw new Error('handler broke');
    });
    listen('scan-first-chunk', after);
    window.__lorvaneEmit!('scan-first-chunk', '{not json');
    expect(after).not.toHaveBeenCalled();
    window.__lorvaneEmit!('scan-first-chunk', '"/media/a"');
    expect(after).toHaveBeenCalledWith('/media/a');
    expect(errors).toHaveBeenCalledTimes(2);
  });

  it('reports window moves and resizes, skipping malformed payloads', () => {
    inWindow();
    const moved = vi.fn();
    const resized = vi.fn();
    appWindow.onMoved(moved);
    appWindow.onResized(resized);
    window.__lorvaneEmit!('lorvane://window-moved', '{"x":-8,"y":12}');
    window.__lorvaneEmit!('lorvane://window-moved', '{"x":"left"}');
    window.__lorvaneEmit!('lorvane://window-resized', '{"width":1280,"height":800}');
    expect(moved.mock.calls).toEqual([[{ x: -8, y: 12 }]]);
    expect(resized.mock.calls).toEqual([[{ width: 1280, height: 800 }]]);
  });

  it('opens no event stream', async () => {
    inWindow();
    await detectShell();
    expect(FakeEventSource.instances).toEqual([]);
  });
});

describe('from the headless server', () => {
  it('listens on /events for the names handlers wait for, before and after the stream opened', async () => {
    placePageAt('http://127.0.0.1:4000/');
    stubBackend({ 'plugin:shell|info': () => json({ transport: 'http', asset_base: '/' }) });
    vi.stubGlobal('EventSource', FakeEventSource);
    const early = vi.fn();
    const late = vi.fn();
    listen('metadata-scan-progress', early);
    startEventBridge();
    await detectShell();
    await Promise.resolve();
    listen('media-items-batch-sync', late);
    const [stream] = FakeEventSource.instances;
    expect(FakeEventSource.instances).toHaveLength(1);
    expect(stream.url).toBe('http://127.0.0.1:4000/events');
    stream.push('metadata-scan-progress', '{"phase":"basic","current":3}');
    stream.push('media-items-batch-sync', '{"created":[],"deleted":0,"deleted_ids":[]}');
    expect(early).toHaveBeenCalledWith({ phase: 'basic', current: 3 });
    expect(late).toHaveBeenCalledWith({ created: [], deleted: 0, deleted_ids: [] });
  });

  it('opens no stream in a plain browser', async () => {
    placePageAt('http://localhost:5173/');
    stubBackend({});
    vi.stubGlobal('EventSource', FakeEventSource);
    startEventBridge();
    await detectShell();
    await Promise.resolve();
    expect(FakeEventSource.instances).toEqual([]);
  });
});

describe('an event stream that fails', () => {
  async function served() {
    vi.useFakeTimers();
    placePageAt('http://127.0.0.1:4000/');
    stubBackend({ 'plugin:shell|info': () => json({ transport: 'http', asset_base: '/' }) });
    vi.stubGlobal('EventSource', FakeEventSource);
    const changes = vi.fn();
    const resumed = vi.fn();
    listen('media-items-batch-sync', changes);
    onEventStreamResumed(resumed);
    startEventBridge();
    await vi.waitFor(() => expect(FakeEventSource.instances).toHaveLength(1));
    return { changes, resumed, latest: () => FakeEventSource.instances.at(-1)! };
  }

  it('is opened again after a wait that doubles while it keeps failing, and the next change is shown', async () => {
    const { changes, resumed, latest } = await served();
    const first = latest();
    first.opened();
    expect(resumed).not.toHaveBeenCalled();
    // Cut by the server: closed here, so that the browser does not reconnect on its own behind the page.
    first.failed();
    expect(first.closed).toBe(true);
    vi.advanceTimersByTime(STREAM_RETRY_FIRST_MS - 1);
    expect(FakeEventSource.instances).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(FakeEventSource.instances).toHaveLength(2);
    // Refused (past the server's stream limit): the next wait is twice as long.
    latest().failed();
    vi.advanceTimersByTime(2 * STREAM_RETRY_FIRST_MS - 1);
    expect(FakeEventSource.instances).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(FakeEventSource.instances).toHaveLength(3);
    const third = latest();
    expect(third.url).toBe('http://127.0.0.1:4000/events');
    expect(resumed).not.toHaveBeenCalled();
    third.opened();
    // What went by while no stream was open is read again, once.
    expect(resumed).toHaveBeenCalledTimes(1);
    third.push('media-items-batch-sync', '{"created":[],"deleted":1,"deleted_ids":["a"]}');
    expect(changes).toHaveBeenCalledWith({ created: [], deleted: 1, deleted_ids: ['a'] });
    // A stream that opened starts the waits from the first again.
    third.failed();
    vi.advanceTimersByTime(STREAM_RETRY_FIRST_MS);
    expect(FakeEventSource.instances).toHaveLength(4);
  });

  it('refused from the start, reads again once it opens', async () => {
    const { resumed, latest } = await served();
    latest().failed();
    vi.advanceTimersByTime(STREAM_RETRY_FIRST_MS);
    latest().opened();
    expect(resumed).toHaveBeenCalledTimes(1);
  });

  it('tells of its loss once per run of failures', async () => {
    const { latest } = await served();
    const lost = vi.fn();
    onEventStreamLost(lost);
    latest().opened();
    latest().failed();
    expect(lost).toHaveBeenCalledTimes(1);
    for (const wait of [1, 2, 4]) {
      vi.advanceTimersByTime(wait * STREAM_RETRY_FIRST_MS);
      latest().failed();
    }
    expect(lost).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(8 * STREAM_RETRY_FIRST_MS);
    latest().opened();
    latest().failed();
    expect(lost).toHaveBeenCalledTimes(2);
  });
});
