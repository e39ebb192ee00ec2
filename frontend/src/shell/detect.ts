// Shell detection: which transport reaches the back end from where this page was loaded.

/** `scheme`: inside the lorvane window; `http`: served by `lorvane-headless serve`; `none`: a plain browser. */
export type TransportKind = 'scheme' | 'http' | 'none';

export interface ShellInfo {
  transport: TransportKind;
  /** URL prefix (ending in "/") under which `lor-asset/` and `archive-asset/` are served, when there is one. */
  assetBase: string | null;
}

export const SCHEME_ORIGIN = 'lorvane://app';
export const SHELL_INFO_COMMAND = 'plugin:shell|info';

const NO_SHELL: ShellInfo = { transport: 'none', assetBase: null };

let transport: Promise<TransportKind> | null = null;
let httpProbe: Promise<ShellInfo> | null = null;
let windowInfo: Promise<ShellInfo> | null = null;

/** The origin that `/ipc/` and `/events` hang off, for the page's current location. */
export function shellOrigin(loc: Location = window.location): string {
  // Custom schemes have an opaque origin ("null"), so the window's origin is spelled out.
  return loc.protocol === 'lorvane:' ? SCHEME_ORIGIN : loc.origin;
}

export function ipcUrl(name: string, loc: Location = window.location): string {
  return `${shellOrigin(loc)}/ipc/${encodeURIComponent(name)}`;
}

function readInfo(body: unknown, fallback: TransportKind): ShellInfo | null {
  if (typeof body !== 'object' || body === null) return null;
  const record = body as Record<string, unknown>;
  const kind = record.transport === 'scheme' || record.transport === 'http' ? record.transport : fallback;
  const assetBase = typeof record.asset_base === 'string' && record.asset_base !== '' ? record.asset_base : null;
  return { transport: kind, assetBase };
}

async function askShellInfo(loc: Location): Promise<unknown> {
  const response = await fetch(ipcUrl(SHELL_INFO_COMMAND, loc), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: '{}',
  });
  if (!response.ok) throw new Error(`status ${response.status}`);
  return response.json();
}

// Over HTTP only the headless server answers the info request; any other web server is a plain browser.
async function probeHttp(loc: Location): Promise<ShellInfo> {
  try {
    const info = readInfo(await askShellInfo(loc), 'http');
    return info && info.transport === 'http' ? info : NO_SHELL;
  } catch {
    return NO_SHELL;
  }
}

// Inside the window the scheme alone proves the shell; the info only adds the asset base.
async function askWindow(loc: Location): Promise<ShellInfo> {
  try {
    return readInfo(await askShellInfo(loc), 'scheme') ?? { transport: 'scheme', assetBase: null };
  } catch {
    return { transport: 'scheme', assetBase: null };
  }
}

function isHttp(loc: Location): boolean {
  return loc.protocol === 'http:' || loc.protocol === 'https:';
}

/**
 * Which transport reaches the back end, decided once per page load. Inside the window it is known at once,
 * so the first command does not wait for a round trip.
 */
export function shellTransport(): Promise<TransportKind> {
  const loc = window.location;
  if (!transport) {
    if (loc.protocol === 'lorvane:') transport = Promise.resolve('scheme');
    else if (isHttp(loc)) transport = detectShell().then((info) => info.transport);
    else transport = Promise.resolve('none');
  }
  return transport;
}

/** The shell's description of itself, asked once per page load. */
export function detectShell(): Promise<ShellInfo> {
  const loc = window.location;
  if (loc.protocol === 'lorvane:') {
    windowInfo ??= askWindow(loc);
    return windowInfo;
  }
  if (!isHttp(loc)) return Promise.resolve(NO_SHELL);
  httpProbe ??= probeHttp(loc);
  return httpProbe;
}

/**
 * Asks the shell again (the headless server may have been started anew, with other asset bases); what it
 * answers replaces what `detectShell` answers from then on. Null when no server answers; inside the window
 * and in a plain browser what was detected stands.
 */
export async function askShellAgain(): Promise<ShellInfo | null> {
  const loc = window.location;
  if (!isHttp(loc) || (await detectShell()).transport !== 'http') return detectShell();
  try {
    const info = readInfo(await askShellInfo(loc), 'http');
    if (!info || info.transport !== 'http') return null;
    httpProbe = Promise.resolve(info);
    return info;
  } catch {
    return null;
  }
}

export async function isInShell(): Promise<boolean> {
  return (await shellTransport()) !== 'none';
}

/** Forgets what was detected; for tests that move the page to another location. */
export function resetShellDetection(): void {
  transport = null;
  httpProbe = null;
  windowInfo = null;
}
