// The gallery-wide load queues that every tile shares.
import { createContext, useContext } from 'react';
import { CoverLoadQueue, VideoPlayQueue } from './loadQueues';

export interface TileQueues {
  covers: CoverLoadQueue;
  videos: VideoPlayQueue;
}

export function createTileQueues(): TileQueues {
  return { covers: new CoverLoadQueue(), videos: new VideoPlayQueue() };
}

export const TileQueuesContext = createContext<TileQueues | null>(null);

export function useTileQueues(): TileQueues {
  const queues = useContext(TileQueuesContext);
  if (!queues) throw new Error('useTileQueues outside the gallery');
  return queues;
}
