// The licence list of the shipped libraries: fetched from licenses.json the first time it is asked for,
// and searched by library name or licence.
import type { LicenseEntry } from '../../build/licenses.ts';

export type { LicenseEntry };

export const LICENSE_PAGE_SIZE = 40;

function isEntry(value: unknown): value is LicenseEntry {
  const v = value as LicenseEntry | null;
  return typeof v === 'object' && v !== null && typeof v.name === 'string' && typeof v.license === 'string' && typeof v.text === 'string';
}

let loading: Promise<LicenseEntry[]> | null = null;

/** Loads the list once per page load; a failed load is tried again on the next call. */
export function loadLicenses(fetchFn: typeof fetch = fetch): Promise<LicenseEntry[]> {
  loading ??= (async () => {
    const response = await fetchFn(new URL('licenses.json', document.baseURI).href);
    if (!response.ok) throw new Error(`licenses.json: ${response.status}`);
    const body: unknown = await response.json();
    if (!Array.isArray(body)) throw new Error('licenses.json holds no list');
    return body.filter(isEntry);
  })().catch((error: unknown) => {
    loading = null;
    throw error;
  });
  return loading;
}

/** Forgets the loaded list; for tests. */
export function resetLicenses(): void {
  loading = null;
}

/** The entries whose name or licence contains every word of the query, ignoring letter case. */
export function filterLicenses(entries: readonly LicenseEntry[], query: string): LicenseEntry[] {
  const words = query
    .toLowerCase()
    .split(/\s+/)
    .filter((w) => w !== '');
  if (words.length === 0) return [...entries];
  return entries.filter((entry) => {
    const haystack = `${entry.name}\n${entry.license}`.toLowerCase();
    return words.every((word) => haystack.includes(word));
  });
}
