// The neighbour prefetch of the viewer: 120 ms after an item is shown, its metadata and that of the two
// items on each side of it are asked for.
import { useEffect } from 'react';
import type { ViewerMetadataCache } from '../../media/metadataCache';
import type { ViewerItem } from '../../media/metadata';

export const PREFETCH_DELAY_MS = 120;
export const PREFETCH_NEIGHBOURS = 2;

/** The shown item and up to two items before and after it, in list order. */
export function prefetchWindow<T>(items: readonly T[], index: number): T[] {
  if (index < 0 || index >= items.length) return [];
  return items.slice(Math.max(0, index - PREFETCH_NEIGHBOURS), index + PREFETCH_NEIGHBOURS + 1);
}

/** Starts the prefetch timer for the shown item; showing another item or list within the delay cancels it. */
export function schedulePrefetch(cache: ViewerMetadataCache, items: readonly ViewerItem[], index: number): () => void {
  const timer = setTimeout(() => cache.fetch(prefetchWindow(items, index)), PREFETCH_DELAY_MS);
  return () => clearTimeout(timer);
}

export function useMetadataPrefetch(cache: ViewerMetadataCache, items: readonly ViewerItem[], index: number): void {
  useEffect(() => {
    return schedulePrefetch(cache, items, index);
  }, [cache, items, index]);
}
