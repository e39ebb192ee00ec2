// The page's cache of viewer metadata: batched `get_viewer_metadata` calls, results by cache key, requests
// in flight, and the revisions that make panels load again when the catalog announces changes.
import { Listeners } from '../common/listeners';
import type { AiMetadata, ViewerItem } from './metadata';

export const MAX_BATCH = 9;
export const MAX_RESULTS = 64;
export const MISSING_RESULT = 'Missing metadata result';

export type InvokeFn = (name: string, args?: Record<string, unknown>) => Promise<unknown>;
export type ListenFn = (event: string, handler: (payload: unknown) => void) => () => void;

interface ViewerMetadataResult {
  id?: unknown;
  metadata?: AiMetadata | null;
  error?: unknown;
}

/** The item's identity and everything whose change makes its stored metadata worth asking for again. */
export function cacheKey(item: ViewerItem): string {
  return JSON.stringify([
    item.id,
    item.modified_at ?? null,
    item.file_size ?? null,
    item.has_metadata ?? null,
    item.archive_id ?? null,
    item.archive_entry ?? null,
  ]);
}

function keyId(key: string): string {
  return (JSON.parse(key) as [string])[0];
}

/** Items that carry their metadata, or are known to have none, never need a request. */
function answersItself(item: ViewerItem): boolean {
  return item.metadata != null || item.has_metadata === 2;
}

export class ViewerMetadataCache {
  private readonly results = new Map<string, AiMetadata | null>();
  private readonly inFlight = new Map<string, Promise<AiMetadata | null>>();
  private readonly revisions = new Map<string, number>();
  private readonly listeners = new Listeners();

  constructor(private readonly invoke: InvokeFn) {}

  /** Asks for the metadata of up to nine of the items that need it; the others are left alone. */
  fetch(items: readonly ViewerItem[]): void {
    const wanted: { item: ViewerItem; key: string }[] = [];
    for (const item of items) {
      if (wanted.length === MAX_BATCH) break;
      if (answersItself(item)) continue;
      const key = cacheKey(item);
      if (this.results.has(key) || this.inFlight.has(key) || wanted.some((w) => w.key === key)) continue;
      wanted.push({ item, key });
    }
    if (wanted.length === 0) return;
    const batch = this.invoke('get_viewer_metadata', {
      requests: wanted.map(({ item }) => ({
        id: item.id,
        archive_id: item.archive_id ?? null,
        archive_entry: item.archive_entry ?? null,
      })),
    });
    for (const { item, key } of wanted) {
      const answer: Promise<AiMetadata | null> = batch.then((results) => {
        const result = Array.isArray(results) ? (results as ViewerMetadataResult[]).find((r) => r?.id === item.id) : undefined;
        if (!result) throw MISSING_RESULT;
        if (result.error != null) throw String(result.error);
        const metadata = result.metadata ?? null;
        if (this.inFlight.get(key) === answer) this.store(key, metadata);
        return metadata;
      });
      this.inFlight.set(key, answer);
      answer
        .catch(() => {
          // A failed prefetch is not reported; a panel waiting for it keeps what it shows.
        })
        .finally(() => {
          if (this.inFlight.get(key) === answer) this.inFlight.delete(key);
        });
    }
  }

  /** The answer known without a request, if there is one. */
  peek(item: ViewerItem): { metadata: AiMetadata | null } | null {
    if (answersItself(item)) return { metadata: item.metadata ?? null };
    const key = cacheKey(item);
    return this.results.has(key) ? { metadata: this.results.get(key)! } : null;
  }

  /** The item's metadata: known at once, or asked for on its own (or awaited when already asked for). */
  lookup(item: ViewerItem): Promise<AiMetadata | null> {
    const known = this.peek(item);
    if (known) return Promise.resolve(known.metadata);
    const key = cacheKey(item);
    if (!this.inFlight.has(key)) this.fetch([item]);
    return this.inFlight.get(key) ?? Promise.reject(MISSING_RESULT);
  }

  /** Raised for an id each time its cached metadata was dropped. */
  revision(id: string): number {
    return this.revisions.get(id) ?? 0;
  }

  subscribe = this.listeners.subscribe;

  /** Drops what is held for these ids, so that the panels showing them load again. */
  invalidate(ids: Iterable<string>): void {
    const dropped = new Set(ids);
    if (dropped.size === 0) return;
    for (const map of [this.results, this.inFlight]) {
      for (const key of [...map.keys()]) if (dropped.has(keyId(key))) map.delete(key);
    }
    for (const id of dropped) this.revisions.set(id, this.revision(id) + 1);
    this.listeners.emit();
  }

  /** Follows the catalog's change events until the returned function is called. */
  followSyncEvents(listen: ListenFn): () => void {
    const ids = (list: unknown): string[] =>
      Array.isArray(list)
        ? list.flatMap((entry) => {
            const id = typeof entry === 'string' ? entry : (entry as { id?: unknown } | null)?.id;
            return typeof id === 'string' ? [id] : [];
          })
        : [];
    const stopBatch = listen('media-items-batch-sync', (payload) => {
      const sync = (payload ?? {}) as { created?: unknown; deleted_ids?: unknown };
      this.invalidate([...ids(sync.created), ...ids(sync.deleted_ids)]);
    });
    const stopMetadata = listen('media-items-metadata-sync', (payload) => this.invalidate(ids(payload)));
    return () => {
      stopBatch();
      stopMetadata();
    };
  }

  private store(key: string, metadata: AiMetadata | null): void {
    this.results.set(key, metadata);
    while (this.results.size > MAX_RESULTS) {
      const oldest = this.results.keys().next().value as string;
      this.results.delete(oldest);
    }
  }
}
