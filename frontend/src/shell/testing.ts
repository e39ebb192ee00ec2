// Test helpers for the shell module: moving the page to another origin and a scripted back end over fetch.
import { vi } from 'vitest';
import { resetShellDetection } from './detect';
import { resetEventBridge } from './events';

declare const jsdom: { reconfigure(options: { url: string }): void };

export function placePageAt(url: string): void {
  jsdom.reconfigure({ url });
  resetShellDetection();
  resetEventBridge();
}

export type Route = (body: unknown) => Response | Promise<Response>;

export function json(value: unknown, status = 200): Response {
  return new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } });
}

export function text(body: string, status: number): Response {
  return new Response(body, { status, headers: { 'Content-Type': 'text/plain; charset=utf-8' } });
}

/** Stubs fetch with one route per command name (decoded); unknown names answer 404 like the shell. */
export function stubBackend(routes: Record<string, Route>) {
  const requests: { url: string; name: string; method?: string; body: unknown }[] = [];
  const fetchMock = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input);
    const name = decodeURIComponent(url.slice(url.lastIndexOf('/ipc/') + 5));
    const body = typeof init?.body === 'string' ? JSON.parse(init.body) : init?.body;
    requests.push({ url, name, method: init?.method, body });
    const route = routes[name];
    return route ? route(body) : text(`Command ${name} not found`, 404);
  });
  vi.stubGlobal('fetch', fetchMock);
  return { requests, fetchMock };
}

/** Stands in for the browser's EventSource: records where it connects and lets the test push messages. */
export class FakeEventSource {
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
    if (this.closed) return;
    for (const listener of this.listeners.get(name) ?? []) listener(new MessageEvent(name, { data }));
  }
  /** The server answered and the stream runs. */
  opened() {
    for (const listener of this.listeners.get('open') ?? []) listener(new MessageEvent('open'));
  }
  /** The server refused the stream or cut it. */
  failed() {
    for (const listener of this.listeners.get('error') ?? []) listener(new MessageEvent('error'));
  }
}
