// The gallery-wide load queues that every tile shares.
import { createContext, useContext } from 'react';
import { ArchiveCoverCounts, type ListCovers } from './coverCounts';
import { CoverLoadQueue, VideoPlayQueue } from './loadQueues';
import { createPictureShrinker, type PictureShrinker } from './pictureShrinker';

export interface TileQueues {
  covers: CoverLoadQueue;
  videos: VideoPlayQueue;
  /** How many covers each archive has, for its stacked covers. */
  coverCounts: ArchiveCoverCounts;
  /** Small copies of pictures too large to decode on the page's thread; null where the engine cannot make them. */
  shrinker: PictureShrinker | null;
}

/** Without a listing of covers an archive stacks none. */
export function createTileQueues(
  listCovers: ListCovers = async () => [],
  shrinker: PictureShrinker | null = createPictureShrinker(),
): TileQueues {
  return { covers: new CoverLoadQueue(), videos: new VideoPlayQueue(), coverCounts: new ArchiveCoverCounts(listCovers), shrinker };
}

export const TileQueuesContext = createContext<TileQueues | null>(null);

export function useTileQueues(): TileQueues {
  const queues = useContext(TileQueuesContext);
  if (!queues) throw new Error('useTileQueues outside the gallery');
  return queues;
}
