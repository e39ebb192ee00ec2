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

/** The first wait before a failed event stream is opened again; each failure in a row doubles it. */
export const STREAM_RETRY_FIRST_MS = 1_000;
export const STREAM_RETRY_LONGEST_MS = 30_000;

const handlers = new Map<string, Set<EventHandler>>();
const resumedHandlers = new Set<() => void>();
const lostHandlers = new Set<() => void>();
let source: EventSource | null = null;
const sourceNames = new Set<string>();
let bridgeStarted = false;
let retryTimer: ReturnType<typeof setTimeout> | null = null;
let retryDelay = STREAM_RETRY_FIRST_MS;
// Set once a stream failed: events may have gone by unseen until the next one opens.
let missedEvents = false;

/** Calls every handler of the set as it is now; a failing handler does not keep the others from it. */
function callEach<H>(set: Iterable<H>, what: string, call: (handler: H) => void): void {
  for (const handler of [...set]) {
    try {
      call(handler);
    } catch (error) {
      console.error(`handler of ${what} failed:`, error);
    }
  }
}

/** Hands one event to every handler of its name. */
export function dispatchEvent(name: string, payload: unknown): void {
  const set = handlers.get(name);
  if (set) callEach(set, name, (handler) => handler(payload));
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
 * Opens the server's event stream. The server refuses a stream past its limit and drops one whose reader
 * falls behind; the browser would give up on the first and lose what passed during the second, so a failed
 * stream is closed and opened anew after a wait that grows while it keeps failing.
 */
function openSource(): void {
  const opened = new EventSource(`${shellOrigin()}/events`);
  source = opened;
  sourceNames.clear();
  for (const name of handlers.keys()) subscribeSource(name);
  opened.addEventListener('open', () => {
    if (source !== opened) return;
    retryDelay = STREAM_RETRY_FIRST_MS;
    if (!missedEvents) return;
    missedEvents = false;
    callEach(resumedHandlers, 'the reopened event stream', (handler) => handler());
  });
  opened.addEventListener('error', () => {
    if (source !== opened) return;
    opened.close();
    source = null;
    const firstFailure = !missedEvents;
    missedEvents = true;
    // Once per run of failures: the tries that follow say nothing new.
    if (firstFailure) callEach(lostHandlers, 'the lost event stream', (handler) => handler());
    const wait = retryDelay;
    retryDelay = Math.min(retryDelay * 2, STREAM_RETRY_LONGEST_MS);
    retryTimer = setTimeout(() => {
      retryTimer = null;
      if (bridgeStarted) openSource();
    }, wait);
  });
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
    if (kind !== 'http' || typeof EventSource === 'undefined' || !bridgeStarted) return;
    openSource();
  });
}

/**
 * Calls `handler` each time the event stream opens again after it failed, when the events sent meanwhile
 * are lost: the page then reads again what they would have changed. Inside the window nothing is lost.
 */
export function onEventStreamResumed(handler: () => void): UnlistenFn {
  const entry = () => handler();
  resumedHandlers.add(entry);
  return () => {
    resumedHandlers.delete(entry);
  };
}

/**
 * Calls `handler` when the event stream fails after it was open, or at its first try, once until it opens
 * again: the back end may be gone, or only refusing streams.
 */
export function onEventStreamLost(handler: () => void): UnlistenFn {
  const entry = () => handler();
  lostHandlers.add(entry);
  return () => {
    lostHandlers.delete(entry);
  };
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
  if (retryTimer !== null) clearTimeout(retryTimer);
  retryTimer = null;
  retryDelay = STREAM_RETRY_FIRST_MS;
  missedEvents = false;
  sourceNames.clear();
  handlers.clear();
  resumedHandlers.clear();
  lostHandlers.clear();
  bridgeStarted = false;
  delete window.__lorvaneEmit;
}
