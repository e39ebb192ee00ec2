// The media inside a tile: a picture (or an archive's cover through the cover queue) with its retries, a
// silently looping video started through the play queue, and the stacked covers of picture archives.
import { Loader2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { useLatest } from '../common/useLatest';
import { coverVersionKey } from './coverCounts';
import { imageRetryScheduler, videoRetryScheduler, type RetryScheduler } from './loadQueues';
import { buildMediaUrlWithRetry } from '../media/mediaUrls';
import { useAfterNewMediaBases } from '../media/useMediaBases';
import { useTileQueues } from './queues';
import type { PictureShrinker, ShrinkRequest } from './pictureShrinker';
import { pictureRoute, type TileKind } from './tileModel';
import type { GalleryItem } from '../media/types';

export interface MediaStatus {
  loaded: boolean;
  failed: boolean;
}

interface MediaProps {
  item: GalleryItem;
  tile: TileKind;
  fast: boolean;
  onStatus: (status: MediaStatus) => void;
}

/** A scheduler that lives as long as the tile. */
function useRetries(make: () => RetryScheduler): RetryScheduler {
  const ref = useRef<RetryScheduler | null>(null);
  ref.current ??= make();
  useEffect(() => {
    const retries = ref.current!;
    return () => retries.dispose();
  }, []);
  return ref.current;
}

/** Archives with nothing inside fail without retrying. */
function failsAtOnce(item: GalleryItem, tile: TileKind): boolean {
  return tile.medialess || item.item_count === 0;
}

export function Spinner() {
  return (
    <div className="absolute inset-0 flex items-center justify-center bg-surface/60" role="status">
      <Loader2 className="size-6 animate-spin text-fg-muted" aria-hidden="true" />
    </div>
  );
}

const MEDIA_CLASS = 'absolute inset-0 h-full w-full object-cover';

/**
 * The tile's picture element, let go of its source when React drops it: a dropped element lives on until
 * the script engine collects it, and while it names its source the web process keeps the picture (its
 * file's bytes and the decoded bitmap, tens of megabytes for a generator's picture) however far the tile
 * has scrolled from the view.
 */
function usePictureElement(): [RefObject<HTMLImageElement | null>, (img: HTMLImageElement | null) => () => void] {
  const imgRef = useRef<HTMLImageElement | null>(null);
  const attach = useCallback((img: HTMLImageElement | null) => {
    imgRef.current = img;
    return () => {
      imgRef.current = null;
      img?.removeAttribute('src');
    };
  }, []);
  return [imgRef, attach];
}

/**
 * The small copy of a picture too large for the page's thread, while `request` asks for one: its `blob:`
 * URL once made (null before), given back when the request changes or the tile goes. A copy that cannot be
 * made is reported to `onFailed`, as a failed load is.
 */
function useShrunkPicture(shrinker: PictureShrinker | null, request: ShrinkRequest | null, onFailed: () => void): string | null {
  const [shrunk, setShrunk] = useState<{ url: string; source: string } | null>(null);
  const failed = useLatest(onFailed);
  const { url = '', width = 0, height = 0 } = request ?? {};
  useEffect(() => {
    if (!shrinker || url === '') return;
    let made: string | null = null;
    const job = shrinker.shrink({ url, width, height });
    job.result.then(
      (objectUrl) => {
        made = objectUrl;
        setShrunk({ url: objectUrl, source: url });
      },
      () => failed.current(),
    );
    return () => {
      job.cancel();
      if (made !== null) shrinker.release(made);
    };
  }, [shrinker, url, width, height, failed]);
  return shrunk !== null && shrunk.source === url ? shrunk.url : null;
}

export function ImageMedia({ item, tile, fast, onStatus }: MediaProps) {
  const { covers, shrinker } = useTileQueues();
  const retries = useRetries(imageRetryScheduler);
  const isCover = tile.archive;
  const [attempt, setAttempt] = useState(0);
  const [turn, setTurn] = useState(!isCover);
  const [status, setStatus] = useState<MediaStatus>({ loaded: false, failed: false });
  const turnRef = useRef(turn);
  const [imgRef, attachImg] = usePictureElement();

  const report = (next: MediaStatus) => {
    setStatus(next);
    onStatus(next);
  };

  // A cover waits for its turn in the queue, and gives its place back while the grid scrolls fast.
  useEffect(() => {
    if (!isCover || turn || status.loaded || status.failed || fast) return;
    turnRef.current = false;
    const cancel = covers.enqueue(item.id, () => {
      turnRef.current = true;
      setTurn(true);
    });
    return () => {
      if (!turnRef.current) cancel();
    };
  }, [isCover, turn, status.loaded, status.failed, fast, covers, item.id]);

  useEffect(() => {
    if (isCover && fast && turn && !status.loaded) {
      covers.cancel(item.id);
      setTurn(false);
    }
  }, [isCover, fast, turn, status.loaded, covers, item.id]);

  useEffect(() => () => covers.cancel(item.id), [covers, item.id]);

  // Failed under bases that no longer serve (the back end was down, then started anew): tried again.
  useAfterNewMediaBases(() => {
    if (!status.failed) return;
    retries.reset();
    setAttempt(0);
    if (isCover) setTurn(false);
    report({ loaded: false, failed: false });
  });

  const source = turn ? buildMediaUrlWithRetry(item, attempt) : '';
  const route = pictureRoute(item, tile);
  const shrinkTo = route.kind === 'shrunk' && shrinker ? route : null;
  const shrunk = useShrunkPicture(
    shrinker,
    shrinkTo && source !== '' && !status.failed && (!fast || status.loaded)
      ? { url: source, width: shrinkTo.width, height: shrinkTo.height }
      : null,
    () => onError(),
  );
  // Without a worker to shrink it, a large picture is left to the engine's own decoding beside the page.
  const url = shrinkTo ? (shrunk ?? '') : source;
  const decoding = route.kind === 'direct' ? route.decoding : shrinkTo ? 'sync' : 'async';
  const mounted = url !== '' && !status.failed && (!fast || status.loaded);

  // A picture the browser already holds reports no load event.
  useEffect(() => {
    const img = imgRef.current;
    if (mounted && img && img.complete && img.naturalWidth > 0 && !status.loaded) report({ loaded: true, failed: false });
  });

  const onLoad = () => {
    retries.cancel();
    covers.notifyDone(item.id);
    report({ loaded: true, failed: false });
  };

  const onError = () => {
    covers.notifyDone(item.id);
    if (failsAtOnce(item, tile)) {
      report({ loaded: false, failed: true });
      return;
    }
    const answer = retries.retry((next) => {
      setAttempt(next);
      if (isCover) setTurn(false);
    });
    if (answer === 'exhausted') report({ loaded: false, failed: true });
  };

  return (
    <>
      {mounted && (
        <img
          ref={attachImg}
          src={url}
          alt=""
          decoding={decoding}
          loading="eager"
          draggable={false}
          onLoad={onLoad}
          onError={onError}
          className={MEDIA_CLASS}
        />
      )}
      {!status.loaded && !status.failed && !fast && <Spinner />}
    </>
  );
}

interface VideoProps extends MediaProps {
  inView: boolean;
  viewerOpen: boolean;
  windowFocused: boolean;
  /** The tile's element takes the hover that plays at once. */
  hoverTarget: RefObject<HTMLElement | null>;
}

export function VideoMedia({ item, tile, fast, onStatus, inView, viewerOpen, windowFocused, hoverTarget }: VideoProps) {
  const { videos } = useTileQueues();
  const retries = useRetries(videoRetryScheduler);
  const [attempt, setAttempt] = useState(0);
  const [status, setStatus] = useState<MediaStatus>({ loaded: false, failed: false });
  const videoRef = useRef<HTMLVideoElement>(null);
  const url = tile.medialess ? '' : buildMediaUrlWithRetry(item, attempt);
  const mounted = url !== '' && !status.failed && (!fast || status.loaded);

  const report = (next: MediaStatus) => {
    setStatus(next);
    onStatus(next);
  };

  const play = () => {
    const video = videoRef.current;
    return video ? video.play() : undefined;
  };

  const canPlay = mounted && status.loaded && inView && !viewerOpen && windowFocused;
  useEffect(() => {
    if (canPlay) {
      videos.requestPlay(item.id, play);
      return;
    }
    videos.cancel(item.id);
    videoRef.current?.pause();
  });
  useEffect(() => () => videos.cancel(item.id), [videos, item.id]);

  useEffect(() => {
    const target = hoverTarget.current;
    if (!target) return;
    const onEnter = () => {
      if (videoRef.current && status.loaded) videos.requestPlay(item.id, play, true);
    };
    target.addEventListener('mouseenter', onEnter);
    return () => target.removeEventListener('mouseenter', onEnter);
  });

  useEffect(() => {
    if (attempt > 0) videoRef.current?.load();
  }, [attempt]);

  useAfterNewMediaBases(() => {
    if (!status.failed) return;
    retries.reset();
    setAttempt(0);
    report({ loaded: false, failed: false });
  });

  const onError = () => {
    if (failsAtOnce(item, tile)) {
      report({ loaded: false, failed: true });
      return;
    }
    if (retries.retry(setAttempt) === 'exhausted') report({ loaded: false, failed: true });
  };

  return (
    <>
      {mounted && (
        <video
          ref={videoRef}
          src={url}
          muted
          loop
          playsInline
          preload="metadata"
          draggable={false}
          onLoadedMetadata={(event) => {
            // The first frame shows only once the position has moved off 0.
            if (event.currentTarget.currentTime === 0) event.currentTarget.currentTime = 0.001;
          }}
          onLoadedData={() => report({ loaded: true, failed: false })}
          onError={onError}
          className={MEDIA_CLASS}
        />
      )}
      {!status.loaded && !status.failed && !fast && <Spinner />}
    </>
  );
}

/**
 * The second and third cover of a picture archive, each shown once both it and the main cover loaded; only
 * those that the archive's listing names are asked for.
 */
export function StackedCovers({ item, tileWidth }: { item: GalleryItem; tileWidth: number }) {
  const { coverCounts } = useTileQueues();
  const { id, modified_at: modifiedAt } = item;
  const key = coverVersionKey(item);
  const [count, setCount] = useState<{ key: string; covers: number } | null>(null);
  useEffect(() => {
    let live = true;
    void coverCounts.count({ id, modified_at: modifiedAt }).then((covers) => {
      if (live) setCount({ key: coverVersionKey({ id, modified_at: modifiedAt }), covers });
    });
    return () => {
      live = false;
    };
  }, [coverCounts, id, modifiedAt]);
  const covers = count?.key === key ? count.covers : 0;
  const size = Math.max(30, tileWidth * 0.3);
  return (
    <div className="pointer-events-none absolute bottom-2 left-2 flex gap-1">
      {[1, 2]
        .filter((index) => index < covers)
        .map((index) => (
          <StackedCover key={index} item={item} index={index} size={size} />
        ))}
    </div>
  );
}

function StackedCover({ item, index, size }: { item: GalleryItem; index: number; size: number }) {
  const [state, setState] = useState<'loading' | 'loaded' | 'failed'>('loading');
  useAfterNewMediaBases(() => {
    if (state === 'failed') setState('loading');
  });
  if (state === 'failed') return null;
  return (
    <img
      src={buildMediaUrlWithRetry(item, 0, index)}
      alt=""
      decoding="sync"
      loading="eager"
      draggable={false}
      onLoad={() => setState('loaded')}
      onError={() => setState('failed')}
      style={{ width: size, height: size }}
      className={`rounded border border-white/70 object-cover shadow ${state === 'loaded' ? '' : 'invisible'}`}
    />
  );
}
