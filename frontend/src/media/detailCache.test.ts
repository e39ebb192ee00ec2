// The detail cache: the sync rule, feeding from the window, fetches with what arrives meanwhile, trimming;
// and the analysis nudge after scrolling pauses.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { metadata } from '../viewer/metadata/testing';
import { AnalysisNudge, NUDGE_DELAY_MS } from '../gallery/analysisNudge';
import { applyMetadataSync, CACHE_LIMIT, ItemDetailCache } from './detailCache';
import { fullItem, placeholder } from '../gallery/testing';
import type { GalleryItem, MetadataSync } from './types';

describe('applyMetadataSync', () => {
  const prompt = metadata('a cat');
  const item = fullItem('a', { has_metadata: 3, metadata: prompt, width: 10, height: 20 });

  it.each<[string, Omit<MetadataSync, 'id'>, Partial<GalleryItem>, boolean]>([
    ['level 2 without the key clears the metadata', { has_metadata: 2 }, { has_metadata: 2 }, true],
    [
      'level 3 without the key keeps it',
      { has_metadata: 3, width: 30 },
      { has_metadata: 3, metadata: prompt, width: 30, height: 20 },
      false,
    ],
    ['a null metadata removes it', { has_metadata: 3, metadata: null }, { has_metadata: 3 }, true],
    [
      'new metadata and sizes replace the old',
      { has_metadata: 3, metadata: metadata('a dog'), width: 1, height: 2 },
      { metadata: metadata('a dog'), width: 1, height: 2 },
      false,
    ],
    ['null sizes keep the old', { has_metadata: 3, width: null, height: null, metadata: metadata('b') }, { width: 10, height: 20 }, false],
  ])('%s', (_case, sync, expected, cleared) => {
    const next = applyMetadataSync(item, { id: 'a', ...sync });
    expect(next).toMatchObject(expected);
    expect('metadata' in next).toBe(!cleared);
  });

  it('answers the same object when nothing changes', () => {
    expect(applyMetadataSync(item, { id: 'a', has_metadata: 3, width: 10 })).toBe(item);
  });
});

/** A cache over a `get_items_by_ids` whose answers the test releases. */
function cacheWithBackend() {
  const calls: string[][] = [];
  const pending: { resolve: (items: GalleryItem[]) => void; reject: (e: unknown) => void }[] = [];
  const cache = new ItemDetailCache((ids) => {
    calls.push(ids);
    return new Promise((resolve, reject) => pending.push({ resolve, reject }));
  });
  const settle = async (items: GalleryItem[] | Error) => {
    const p = pending.shift()!;
    if (items instanceof Error) p.reject(items);
    else p.resolve(items);
    await Promise.resolve();
    await Promise.resolve();
  };
  return { cache, calls, settle };
}

describe('feeding from the window', () => {
  it('never caches a placeholder; an item with details is cached as it is', () => {
    const { cache } = cacheWithBackend();
    cache.feedWindowItems([placeholder('p'), fullItem('f')]);
    expect(cache.size).toBe(1);
    expect(cache.resolveItem(placeholder('p')).details_loaded).toBe(false);
  });

  it('renders a cached placeholder with its details at once, taking the placeholder’s newer flags', () => {
    const { cache } = cacheWithBackend();
    cache.feedWindowItems([fullItem('a', { file_name: 'cat.png', file_size: 4096, width: null, duration_seconds: null })]);
    const version = cache.version();
    cache.feedWindowItems([placeholder('a', { is_favorite: true, rating: 3, has_metadata: 3, width: 1500 })]);
    expect(cache.resolveItem(placeholder('a'))).toMatchObject({
      file_name: 'cat.png',
      file_size: 4096,
      is_favorite: true,
      rating: 3,
      has_metadata: 3,
      width: null,
      height: 480,
      details_loaded: true,
    });
    expect(cache.version()).toBe(version + 1);
    cache.feedWindowItems([placeholder('a', { is_favorite: true, rating: 3, has_metadata: 3, width: 1500 })]);
    expect(cache.version()).toBe(version + 1);
  });

  it.each([
    ['a text', { media_type: 'text', extension: 'txt' }],
    ['an archive', { media_type: 'archive', extension: 'zip' }],
  ] as const)('never takes the sizes a placeholder makes up from its aspect for %s', (_kind, kind) => {
    const { cache } = cacheWithBackend();
    cache.feedWindowItems([fullItem('t', { ...kind, width: null, height: null })]);
    cache.feedWindowItems([placeholder('t', { ...kind, width: 1000, height: 1000, has_metadata: 2 })]);
    expect(cache.resolveItem(placeholder('t'))).toMatchObject({ width: null, height: null, has_metadata: 2 });
  });

  it('overlays an item with details on its entry', () => {
    const { cache } = cacheWithBackend();
    cache.feedWindowItems([fullItem('a', { file_name: 'old.png' })]);
    cache.feedWindowItems([fullItem('a', { file_name: 'new.png', details_loaded: undefined })]);
    expect(cache.resolveItem(placeholder('a'))).toMatchObject({ file_name: 'new.png', details_loaded: true });
  });
});

describe('requestDetails', () => {
  it('asks once for the placeholders not in flight, and stores the answers with details', async () => {
    const { cache, calls, settle } = cacheWithBackend();
    void cache.requestDetails([placeholder('a'), fullItem('b'), placeholder('c')]);
    void cache.requestDetails([placeholder('a'), placeholder('d')]);
    expect(calls).toEqual([['a', 'c'], ['d']]);
    await settle([fullItem('a', { details_loaded: undefined, file_name: 'a.png' })]);
    expect(cache.resolveItem(placeholder('a'))).toMatchObject({ file_name: 'a.png', details_loaded: true });
    // Not returned: asked again later.
    void cache.requestDetails([placeholder('c')]);
    expect(calls.at(-1)).toEqual(['c']);
  });

  it('after a failure lets every id be asked again', async () => {
    const { cache, calls, settle } = cacheWithBackend();
    void cache.requestDetails([placeholder('a')]);
    await settle(new Error('database is locked'));
    void cache.requestDetails([placeholder('a')]);
    expect(calls).toEqual([['a'], ['a']]);
  });

  it.each<[string, MetadataSync, number, boolean]>([
    ['a higher sync while in flight is applied to the answer', { id: 'a', has_metadata: 3, metadata: metadata('new') }, 1, true],
    ['a lower sync is ignored', { id: 'a', has_metadata: 1, width: 7 }, 2, false],
    ['a lower sync that reaches 2 is applied', { id: 'a', has_metadata: 2, width: 7 }, 3, true],
  ])('%s', async (_case, sync, fetchedLevel, applied) => {
    const { cache, settle } = cacheWithBackend();
    void cache.requestDetails([placeholder('a')]);
    cache.applyMetadataSyncs([sync]);
    await settle([fullItem('a', { has_metadata: fetchedLevel })]);
    const resolved = cache.resolveItem(placeholder('a'));
    expect(resolved.has_metadata).toBe(applied ? sync.has_metadata : fetchedLevel);
    if (sync.width !== undefined) expect(resolved.width).toBe(applied ? sync.width : 640);
    if (sync.metadata) expect(resolved.metadata).toEqual(sync.metadata);
  });

  it('overlays the watcher’s item that arrived while in flight', async () => {
    const { cache, settle } = cacheWithBackend();
    void cache.requestDetails([placeholder('a')]);
    cache.applyWatcherItems([fullItem('a', { file_size: 9999, modified_at: 1_800_000_000 })]);
    await settle([fullItem('a', { file_size: 1 })]);
    expect(cache.resolveItem(placeholder('a'))).toMatchObject({ file_size: 9999, modified_at: 1_800_000_000 });
  });

  it.each<[string, Partial<GalleryItem>, Partial<GalleryItem>, Partial<GalleryItem>]>([
    [
      'a higher level in the entry wins with its sizes',
      { has_metadata: 3, width: 11, height: 22 },
      { has_metadata: 1 },
      { has_metadata: 3, width: 11, height: 22 },
    ],
    ['equal levels fill missing sizes', { has_metadata: 1, width: 11, height: 22 }, { width: null, height: 5 }, { width: 11, height: 5 }],
    [
      'a later file time wins with its size',
      { modified_at: 2_000_000_000, file_size: 77 },
      { modified_at: 1_000, file_size: 5 },
      { modified_at: 2_000_000_000, file_size: 77 },
    ],
    ['equal times fill a size of 0', { file_size: 77 }, { file_size: 0 }, { file_size: 77 }],
    [
      'the entry’s favourite and rating win',
      { is_favorite: true, rating: 2 },
      { is_favorite: false, rating: 0 },
      { is_favorite: true, rating: 2 },
    ],
  ])('reconciles with the cached entry: %s', async (_case, entry, fetched, expected) => {
    const { cache, settle } = cacheWithBackend();
    cache.applyWatcherItems([fullItem('a', entry)]);
    void cache.requestDetails([placeholder('a')]);
    await settle([fullItem('a', fetched)]);
    expect(cache.resolveItem(placeholder('a'))).toMatchObject(expected);
  });
});

describe('temporary entries', () => {
  it('stop being temporary once the catalog window holds them, as a promoted preview’s items do', () => {
    const { cache } = cacheWithBackend();
    cache.feedWindowItems([fullItem('promoted', { is_temp: true, directory: '/tmp/promoted' })]);
    const version = cache.version();
    cache.feedWindowItems([placeholder('promoted', { is_favorite: true })]);
    expect(cache.resolveItem(placeholder('promoted'))).toMatchObject({
      id: 'promoted',
      file_name: 'promoted.png',
      is_favorite: true,
      details_loaded: true,
    });
    expect(cache.resolveItem(placeholder('promoted')).is_temp).toBeUndefined();
    expect(cache.version()).toBe(version + 1);
  });

  it('stay temporary while their preview shows them', () => {
    const { cache } = cacheWithBackend();
    const previewed = fullItem('kept', { is_temp: true });
    cache.feedWindowItems([previewed]);
    cache.feedWindowItems([{ ...previewed, file_name: 'renamed.png' }]);
    expect(cache.resolveItem(placeholder('kept'))).toMatchObject({ is_temp: true, file_name: 'renamed.png' });
  });
});

describe('trimming', () => {
  it('the 3001st entry trims the oldest 501 that are not in flight', async () => {
    const { cache, settle } = cacheWithBackend();
    void cache.requestDetails([placeholder('id-0')]);
    cache.applyWatcherItems(Array.from({ length: CACHE_LIMIT }, (_, n) => fullItem(`id-${n}`)));
    expect(cache.size).toBe(CACHE_LIMIT);
    cache.applyWatcherItems([fullItem('id-new')]);
    expect(cache.size).toBe(2500);
    const kept = (id: string) => cache.resolveItem(placeholder(id)).details_loaded !== false;
    expect([kept('id-0'), kept('id-1'), kept('id-501'), kept('id-502'), kept('id-new')]).toEqual([true, false, false, true, true]);
    await settle([]);
  });
});

describe('AnalysisNudge', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const pending = (id: string, extra: Partial<GalleryItem> = {}) => placeholder(id, { has_metadata: 1, ...extra });

  it('asks 400 ms after the visible set last changed, for the unanalysed items only, each once', () => {
    const prioritize = vi.fn();
    const nudge = new AnalysisNudge(prioritize);
    nudge.visibleChanged([pending('a')], false);
    vi.advanceTimersByTime(NUDGE_DELAY_MS - 1);
    nudge.visibleChanged([pending('a'), pending('b', { has_metadata: 2 }), pending('c', { metadata: metadata('x') }), pending('d')], false);
    vi.advanceTimersByTime(NUDGE_DELAY_MS - 1);
    expect(prioritize).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(prioritize.mock.calls).toEqual([[['a', 'd']]]);
    nudge.visibleChanged([pending('a'), pending('d')], false);
    vi.advanceTimersByTime(NUDGE_DELAY_MS);
    expect(prioritize).toHaveBeenCalledTimes(1);
  });

  it('sends nothing while scrolling fast, and once scrolling stopped for 400 ms', () => {
    const prioritize = vi.fn();
    const nudge = new AnalysisNudge(prioritize);
    for (let n = 0; n < 20; n++) {
      nudge.visibleChanged([pending(`fast-${n}`)], true);
      vi.advanceTimersByTime(NUDGE_DELAY_MS);
    }
    expect(prioritize).not.toHaveBeenCalled();
    nudge.visibleChanged([pending('still')], false);
    vi.advanceTimersByTime(NUDGE_DELAY_MS);
    expect(prioritize.mock.calls).toEqual([[['still']]]);
  });

  it('forgets an id once it shows as analysed, so a later regression is asked again', () => {
    const prioritize = vi.fn();
    const nudge = new AnalysisNudge(prioritize);
    nudge.visibleChanged([pending('a')], false);
    vi.advanceTimersByTime(NUDGE_DELAY_MS);
    nudge.visibleChanged([pending('a', { has_metadata: 2 })], false);
    nudge.visibleChanged([pending('a', { has_metadata: 0 })], false);
    vi.advanceTimersByTime(NUDGE_DELAY_MS);
    expect(prioritize).toHaveBeenCalledTimes(2);
  });
});
