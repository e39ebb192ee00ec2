// Back-end events reaching the page's handlers, from the window's entry point and from the event stream.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { detectShell } from './detect';
import { listen, startEventBridge } from './events';
import { json, placePageAt, stubBackend } from './testing';
import { appWindow } from './window';

/** Stands in for the browser's EventSource: records where it connects and lets the test push messages. */
class FakeEventSource {
  static instances: FakeEventSource[] = [];
  readonly listeners = new Map<string, ((event: MessageEvent) => void)[]>();
  closed = false;
  constructor(readonly url: string) {
    FakeEventSource.instances.push(this);
  }
  addEventListener(name: string, listener: (event: MessageEvent) => void) {
    this.listeners.set(name, [...(this.listeners.get(name) ?? []), listener]);
  }
  close() {
    this.closed = true;
  }
  push(name: string, data: string) {
    for (const listener of this.listeners.get(name) ?? []) listener(new MessageEvent(name, { data }));
  }
}

afterEach(() => {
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
