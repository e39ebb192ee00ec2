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

let detection: Promise<ShellInfo> | null = null;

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
  const transport = record.transport === 'scheme' || record.transport === 'http' ? record.transport : fallback;
  const assetBase = typeof record.asset_base === 'string' && record.asset_base !== '' ? record.asset_base : null;
  return { transport, assetBase };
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

async function detect(loc: Location): Promise<ShellInfo> {
  if (loc.protocol === 'lorvane:') {
    // Inside the window the scheme alone proves the shell; the info only adds the asset base.
    try {
      return readInfo(await askShellInfo(loc), 'scheme') ?? { transport: 'scheme', assetBase: null };
    } catch {
      return { transport: 'scheme', assetBase: null };
    }
  }
  if (loc.protocol !== 'http:' && loc.protocol !== 'https:') return NO_SHELL;
  // Over HTTP only the headless server answers the info request; any other web server is a plain browser.
  try {
    const info = readInfo(await askShellInfo(loc), 'http');
    return info && info.transport === 'http' ? info : NO_SHELL;
  } catch {
    return NO_SHELL;
  }
}

/** Detects the shell once per page load; every later call gets the same answer. */
export function detectShell(): Promise<ShellInfo> {
  detection ??= detect(window.location);
  return detection;
}

export async function isInShell(): Promise<boolean> {
  return (await detectShell()).transport !== 'none';
}

/** Forgets the cached detection; for tests that change the page's location. */
export function resetShellDetection(): void {
  detection = null;
}
