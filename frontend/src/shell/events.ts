// Back-end events for the page: one registry of handlers fed by whichever transport the page runs on.
import { shellOrigin, shellTransport } from './detect';

export type EventHandler<T = unknown> = (payload: T) => void;
export type UnlistenFn = () => void;

declare global {
  interface Window {
    /**
     * Entry point of events inside the lorvane window. The native side calls it on the main thread with the
     * event's name and the JSON text of its payload, both passed as arguments (never spliced into script):
     * `window.__lorvaneEmit?.(name, payload)`.
     */
    __lorvaneEmit?: (name: string, payloadJsonText: string) => void;
  }
}

const handlers = new Map<string, Set<EventHandler>>();
let source: EventSource | null = null;
const sourceNames = new Set<string>();
let bridgeStarted = false;

/** Hands one event to every handler of its name; a failing handler does not keep the others from it. */
export function dispatchEvent(name: string, payload: unknown): void {
  const set = handlers.get(name);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (error) {
      console.error(`handler of ${name} failed:`, error);
    }
  }
}

function emitFromNative(name: string, payloadJsonText: string): void {
  let payload: unknown;
  try {
    payload = JSON.parse(payloadJsonText);
  } catch {
    console.error(`event ${name} carried a payload that is not JSON:`, payloadJsonText);
    return;
  }
  dispatchEvent(name, payload);
}

function subscribeSource(name: string): void {
  if (!source || sourceNames.has(name)) return;
  sourceNames.add(name);
  source.addEventListener(name, (message) => emitFromNative(name, (message as MessageEvent<string>).data));
}

/**
 * Starts receiving events: installs the native entry point at once and, when the page turns out to be served
 * by the headless server, opens its event stream. Called once before the first render.
 */
export function startEventBridge(): void {
  if (bridgeStarted) return;
  bridgeStarted = true;
  window.__lorvaneEmit = emitFromNative;
  void shellTransport().then((kind) => {
    if (kind !== 'http' || typeof EventSource === 'undefined') return;
    source = new EventSource(`${shellOrigin()}/events`);
    for (const name of handlers.keys()) subscribeSource(name);
  });
}

/** Calls `handler` with the payload of every event named `event` until the returned function is called. */
export function listen<T = unknown>(event: string, handler: EventHandler<T>): UnlistenFn {
  let set = handlers.get(event);
  if (!set) {
    set = new Set();
    handlers.set(event, set);
  }
  // A wrapper per registration, so that the same function listened twice is unlistened one at a time.
  const entry: EventHandler = (payload) => handler(payload as T);
  set.add(entry);
  subscribeSource(event);
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    set.delete(entry);
  };
}

/** Closes the event stream and forgets every handler; for tests. */
export function resetEventBridge(): void {
  source?.close();
  source = null;
  sourceNames.clear();
  handlers.clear();
  bridgeStarted = false;
  delete window.__lorvaneEmit;
}
