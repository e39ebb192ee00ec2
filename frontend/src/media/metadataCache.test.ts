// The viewer's metadata cache: batches of at most nine, results held by cache key, requests in flight and
// their invalidation by the catalog's sync events.
import { describe, expect, it, vi } from 'vitest';
import { cacheKey, MAX_RESULTS, MISSING_RESULT, ViewerMetadataCache } from './metadataCache';
import { backend, item, metadata, type Request } from '../viewer/metadata/testing';

const ids = (requests: Request[]) => requests.map((r) => r.id);

describe('fetch', () => {
  it('sends only the first nine eligible items, skipping those that carry metadata or are at level 2', () => {
    const { invoke, calls } = backend();
    const cache = new ViewerMetadataCache(invoke);
    const items = [
      item(0, { metadata: metadata('own') }),
      item(1, { has_metadata: 2 }),
      ...Array.from({ length: 13 }, (_, i) => item(i + 2)),
    ];
    cache.fetch(items);
    expect(calls).toHaveLength(1);
    expect(ids(calls[0])).toEqual(['id-2', 'id-3', 'id-4', 'id-5', 'id-6', 'id-7', 'id-8', 'id-9', 'id-10']);
  });

  it('sends nothing for items already held or asked for, and names archive entries', async () => {
    const { invoke, calls, answerAll } = backend();
    const cache = new ViewerMetadataCache(invoke);
    const entry = item(7, { archive_id: 'zip-1', archive_entry: 'p/01.png' });
    cache.fetch([item(1), entry]);
    cache.fetch([item(1), entry]);
    expect(calls).toHaveLength(1);
    expect(calls[0][1]).toEqual({ id: 'id-7', archive_id: 'zip-1', archive_entry: 'p/01.png' });
    expect(calls[0][0]).toEqual({ id: 'id-1', archive_id: null, archive_entry: null });
    answerAll();
    await vi.waitFor(() => expect(cache.peek(item(1))).not.toBeNull());
    cache.fetch([item(1)]);
    expect(calls).toHaveLength(1);
    // A changed file is a new key and is asked for again.
    cache.fetch([item(1, { modified_at: 200 })]);
    expect(calls).toHaveLength(2);
  });

  it('keeps 64 results, dropping the first stored for the 65th', async () => {
    const { invoke } = backend((requests) => requests.map((r) => ({ id: r.id, metadata: null, error: null })));
    const cache = new ViewerMetadataCache(invoke);
    for (let n = 0; n <= MAX_RESULTS; n++) await cache.lookup(item(n));
    expect(cache.peek(item(0))).toBeNull();
    expect(cache.peek(item(1))).toEqual({ metadata: null });
    expect(cache.peek(item(MAX_RESULTS))).toEqual({ metadata: null });
  });
});

describe('lookup', () => {
  it('answers from the item itself, from the cache, or by asking for that item alone', async () => {
    const { invoke, calls } = backend((requests) => requests.map((r) => ({ id: r.id, metadata: metadata('asked'), error: null })));
    const cache = new ViewerMetadataCache(invoke);
    await expect(cache.lookup(item(1, { has_metadata: 2 }))).resolves.toBeNull();
    await expect(cache.lookup(item(2, { metadata: metadata('own') }))).resolves.toMatchObject({ positive_prompt: 'own' });
    expect(calls).toHaveLength(0);
    await expect(cache.lookup(item(3))).resolves.toMatchObject({ positive_prompt: 'asked' });
    await expect(cache.lookup(item(3))).resolves.toMatchObject({ positive_prompt: 'asked' });
    expect(calls).toEqual([[{ id: 'id-3', archive_id: null, archive_entry: null }]]);
  });

  it.each([
    ['a missing element', [], MISSING_RESULT],
    ['an element with an error', [{ id: 'id-1', metadata: null, error: 'Item not found' }], 'Item not found'],
  ])('fails on %s and stores nothing', async (_case, answer, error) => {
    const { invoke, calls } = backend(() => answer);
    const cache = new ViewerMetadataCache(invoke);
    await expect(cache.lookup(item(1))).rejects.toBe(error);
    expect(cache.peek(item(1))).toBeNull();
    cache.fetch([item(1)]);
    expect(calls).toHaveLength(2);
  });

  it('waits for a request already in flight instead of sending another', async () => {
    const { invoke, calls, answerAll } = backend();
    const cache = new ViewerMetadataCache(invoke);
    cache.fetch([item(1), item(2)]);
    const looked = cache.lookup(item(2));
    answerAll();
    await expect(looked).resolves.toMatchObject({ positive_prompt: 'prompt of id-2' });
    expect(calls).toHaveLength(1);
  });
});

describe('invalidation', () => {
  function eventBus() {
    const handlers = new Map<string, (payload: unknown) => void>();
    const listen = (name: string, handler: (payload: unknown) => void) => {
      handlers.set(name, handler);
      return () => handlers.delete(name);
    };
    return { listen, emit: (name: string, payload: unknown) => handlers.get(name)?.(payload), handlers };
  }

  it('drops results and requests of the ids the sync events name, and raises their revisions', async () => {
    const { invoke, calls, answerAll } = backend();
    const cache = new ViewerMetadataCache(invoke);
    const bus = eventBus();
    const stop = cache.followSyncEvents(bus.listen);
    cache.fetch([item(1), item(2), item(3)]);
    answerAll();
    await vi.waitFor(() => expect(cache.peek(item(3))).not.toBeNull());
    const changed = vi.fn();
    cache.subscribe(changed);

    bus.emit('media-items-metadata-sync', [{ id: 'id-1', has_metadata: 3, metadata: null, width: 1, height: 1 }]);
    bus.emit('media-items-batch-sync', { created: [{ id: 'id-2', file_name: '2.png' }], deleted: 1, deleted_ids: ['id-3'] });
    expect([1, 2, 3].map((n) => cache.peek(item(n)))).toEqual([null, null, null]);
    expect([1, 2, 3, 4].map((n) => cache.revision(`id-${n}`))).toEqual([1, 1, 1, 0]);
    expect(changed).toHaveBeenCalledTimes(2);

    cache.fetch([item(1)]);
    expect(calls).toHaveLength(2);
    stop();
    expect(bus.handlers.size).toBe(0);
  });

  it('does not store an answer that was asked for before the invalidation', async () => {
    const { invoke, answerAll } = backend();
    const cache = new ViewerMetadataCache(invoke);
    const looked = cache.lookup(item(1));
    cache.invalidate(['id-1']);
    answerAll();
    await expect(looked).resolves.toMatchObject({ positive_prompt: 'prompt of id-1' });
    expect(cache.peek(item(1))).toBeNull();
  });
});

it('keys an item by id, change markers and archive entry', () => {
  expect(cacheKey(item(1, { archive_id: 'z', archive_entry: 'a.png' }))).toBe('["id-1",100,10,1,"z","a.png"]');
  expect(cacheKey({ id: 'x', file_name: 'x' })).toBe('["x",null,null,null,null,null]');
});

describe('the cache key', () => {
  const base = item(1, { archive_id: 'z', archive_entry: 'a.png' });
  it.each([
    ['modified_at', { modified_at: 101 }],
    ['file_size', { file_size: 11 }],
    ['has_metadata', { has_metadata: 3 }],
    ['archive_id', { archive_id: 'y' }],
    ['archive_entry', { archive_entry: 'b.png' }],
  ])('changes with %s', (_, change) => expect(cacheKey({ ...base, ...change })).not.toBe(cacheKey(base)));

  it.each([
    ['file_name', { file_name: 'other.png' }],
    ['width', { width: 5 }],
    ['metadata', { metadata: metadata('own') }],
  ])('stays with %s', (_, change) => expect(cacheKey({ ...base, ...change })).toBe(cacheKey(base)));

  it('misses a result stored under the old key once the file changed, and raises no revision for it', async () => {
    const { invoke, calls, answerAll } = backend();
    const cache = new ViewerMetadataCache(invoke);
    cache.fetch([base]);
    answerAll();
    await Promise.resolve();
    await Promise.resolve();
    expect(cache.peek(base)).not.toBeNull();
    expect(cache.peek({ ...base, modified_at: 200 })).toBeNull();
    expect(cache.revision(base.id)).toBe(0);
    cache.fetch([{ ...base, modified_at: 200 }]);
    expect(calls).toHaveLength(2);
  });
});
