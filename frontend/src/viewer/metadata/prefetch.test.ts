// The neighbour prefetch's window: two positions on each side of the shown item, clipped at the ends.
import { describe, expect, it, vi } from 'vitest';
import { ViewerMetadataCache } from '../../media/metadataCache';
import { prefetchWindow, PREFETCH_DELAY_MS, schedulePrefetch } from './prefetch';
import { backend, item } from './testing';

describe('prefetchWindow', () => {
  const list = Array.from({ length: 10 }, (_, i) => i);
  it.each([
    [0, [0, 1, 2]],
    [1, [0, 1, 2, 3]],
    [5, [3, 4, 5, 6, 7]],
    [9, [7, 8, 9]],
    [-1, []],
    [10, []],
  ])('around %s', (index, window) => expect(prefetchWindow(list, index)).toEqual(window));
});

it('sends the five positions in one call after 120 ms, and a new position cancels the old one', async () => {
  vi.useFakeTimers();
  try {
    const { invoke, calls } = backend();
    const cache = new ViewerMetadataCache(invoke);
    const list = Array.from({ length: 30 }, (_, i) => item(i + 1));
    const cancel = schedulePrefetch(cache, list, 3);
    await vi.advanceTimersByTimeAsync(PREFETCH_DELAY_MS / 2);
    cancel();
    schedulePrefetch(cache, list, 19);
    await vi.advanceTimersByTimeAsync(PREFETCH_DELAY_MS);
    expect(calls.map((c) => c.map((r) => r.id))).toEqual([['id-18', 'id-19', 'id-20', 'id-21', 'id-22']]);
  } finally {
    vi.useRealTimers();
  }
});
