// The media URLs' bases for components: a restarted back end gives new ones, and what was drawn or failed
// under the old ones is asked for again under the new.
import { useEffect, useSyncExternalStore } from 'react';
import { useLatest } from '../common/useLatest';
import { currentMediaBases, onMediaBasesChanged, type MediaBases } from './mediaUrls';

/** The bases in use; the caller renders again when they change, so the URLs it builds follow them. */
export function useMediaBases(): MediaBases {
  return useSyncExternalStore(onMediaBasesChanged, currentMediaBases);
}

/** Runs `action` each time the bases change after the caller mounted (a failed load tries again). */
export function useAfterNewMediaBases(action: () => void): void {
  const latest = useLatest(action);
  useEffect(() => {
    const stop = onMediaBasesChanged(() => latest.current());
    return stop;
  }, [latest]);
}
