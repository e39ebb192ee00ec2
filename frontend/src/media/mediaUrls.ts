// Media URLs of the page: `lor-asset` by item id and `archive-asset` by archive id, under the bases the
// shell gives, with the file's time and the retry number that make a new URL.
import { Listeners } from '../common/listeners';
import type { ShellInfo } from '../shell';
import type { GalleryItem } from './types';

export interface MediaBases {
  lorAsset: string;
  archiveAsset: string;
}

/** Where a web view serves custom schemes when nothing better is known. */
export const FALLBACK_BASES: MediaBases = {
  lorAsset: 'http://lor-asset.localhost/',
  archiveAsset: 'http://archive-asset.localhost/',
};

let bases: MediaBases = FALLBACK_BASES;
const basesChanged = new Listeners();

function withSlash(base: string): string {
  return base.endsWith('/') ? base : `${base}/`;
}

/** The bases of both schemes: under the shell's asset prefix, else the fallback form. */
export function mediaBasesFor(info: ShellInfo): MediaBases {
  if (info.transport === 'none' || !info.assetBase) return FALLBACK_BASES;
  const prefix = withSlash(info.assetBase);
  return { lorAsset: `${prefix}lor-asset/`, archiveAsset: `${prefix}archive-asset/` };
}

/** Takes the bases; when they differ from those in use, whoever follows them is told. */
export function setMediaBases(next: MediaBases): void {
  const taken = { lorAsset: withSlash(next.lorAsset), archiveAsset: withSlash(next.archiveAsset) };
  if (taken.lorAsset === bases.lorAsset && taken.archiveAsset === bases.archiveAsset) return;
  bases = taken;
  basesChanged.emit();
}

/**
 * Calls `listener` each time the bases change: a restarted back end serves its media under another port
 * and token, so URLs built before name nothing any more.
 */
export const onMediaBasesChanged = basesChanged.subscribe;

export function currentMediaBases(): MediaBases {
  return bases;
}

type UrlItem = Pick<GalleryItem, 'id' | 'media_type' | 'modified_at' | 'archive_id' | 'archive_entry'>;

export interface MediaUrlOptions {
  full?: boolean;
  coverIndex?: number;
}

export function withKey(url: string, key: string, value: string): string {
  return `${url}${url.includes('?') ? '&' : '?'}${key}=${encodeURIComponent(value)}`;
}

/** The URL of an item's media; empty for an archive without id. */
export function buildMediaUrl(item: UrlItem, options: MediaUrlOptions = {}): string {
  let url: string;
  if (typeof item.archive_id === 'string' && typeof item.archive_entry === 'string') {
    const query = new URLSearchParams({ id: item.archive_id, entry: item.archive_entry });
    if (options.full) query.set('full', '1');
    url = `${bases.archiveAsset}?${query}`;
  } else if (item.media_type === 'archive') {
    if (!item.id) return '';
    const query = new URLSearchParams({ id: item.id, cover: '1' });
    if ((options.coverIndex ?? 0) > 0) query.set('index', String(options.coverIndex));
    if (options.full) query.set('full', '1');
    url = `${bases.archiveAsset}?${query}`;
  } else {
    url = `${bases.lorAsset}?id=${encodeURIComponent(item.id)}`;
  }
  if (item.modified_at > 0) url = withKey(url, 'm', String(item.modified_at));
  return url;
}

/** The URL for a load attempt: attempts after the first carry their number, so the scheme sees a new request. */
export function buildMediaUrlWithRetry(item: UrlItem, attempt: number, coverIndex = 0): string {
  const url = buildMediaUrl(item, { coverIndex });
  return attempt > 0 && url !== '' ? withKey(url, 'retry', String(attempt)) : url;
}
