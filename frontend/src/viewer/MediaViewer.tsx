// The media viewer over the whole window: one item of a list with its title bar, its media, the
// previous and next buttons, the footer and the metadata panel; keys, the wheel, metadata prefetch and
// the neighbours' pictures decoded ahead.
import { ChevronLeft, ChevronRight } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type WheelEvent } from 'react';
import type { AppWindow } from '../shell';
import { buildMediaUrl } from '../media/mediaUrls';
import type { GalleryItem, InvokeFn } from '../media/types';
import { isField, viewerKeyAction, type ViewerKeyAction } from './keys';
import { MetadataPanel } from './metadata/MetadataPanel';
import type { ViewerMetadataCache } from '../media/metadataCache';
import { useMetadataPrefetch } from './metadata/prefetch';
import { ArchivePlaceholder, ArchivePreview, AudioView, PictureView, TextView, VideoView } from './MediaViews';
import { nextButtonRight, positionOf, WheelGate } from './navigation';
import { decodedPictures, PicturePreloader } from '../media/pictureRegistry';
import { estimateDecodedBytes, preloadCandidates, withinBudget } from './preload';
import { SEEK_STEP_SECONDS, useViewerVideo } from './videoSession';
import type { StepDirection } from '../media/stepping';
import { StepRunner } from '../media/stepRunner';
import { ViewerFooter, ViewerTitleBar } from './ViewerControls';
import { useViewerTransform } from './transform';
import { ViewerTransformSession, ViewerVideoSession, type VideoBinding } from './ViewerSessions';
import { useModalLayer } from '../common/useModalLayer';

export interface MediaViewerProps {
  item: GalleryItem;
  items: readonly GalleryItem[];
  infoOpen: boolean;
  onToggleInfo: () => void;
  onClose: () => void;
  /**
   * Shows another item of the list; `passing` when the steps pass it on their way to another, so that what
   * only the shown item needs (its full details) can wait.
   */
  onNavigate: (item: GalleryItem, passing: boolean) => void;
  /** The steps came to rest on the shown item after passing others on their way. */
  onSettle?: () => void;
  onToggleFavorite?: (item: GalleryItem) => void;
  onDelete?: (item: GalleryItem) => void;
  /** Absent for lists that cannot be read as comics. */
  onOpenComic?: (item: GalleryItem) => void;
  /** Where the list stands in the whole filtered list, and that list's length; the list alone by default. */
  place?: { offset: number; total: number };
  /** Moves the list on past its end in that direction (a window of a longer list), then steps. */
  onStepBeyond?: (direction: StepDirection) => Promise<void>;
  invoke: InvokeFn;
  metadata: ViewerMetadataCache;
  win: AppWindow;
}

type Stage = 'picture' | 'video' | 'audio' | 'text' | 'archive' | 'none';

function stageOf(item: GalleryItem): Stage {
  if (item.media_type === 'archive') return item.archive_cover_type === 'video' && item.item_count !== 0 ? 'video' : 'archive';
  switch (item.media_type) {
    case 'image':
      return 'picture';
    case 'video':
    case 'audio':
    case 'text':
      return item.media_type;
    default:
      return 'none';
  }
}

/**
 * Neighbours decoded ahead within the budget; the shown picture keeps its own preloaded copy. While steps
 * are on their way the neighbours wait: those of an item passed on the way are never shown, and fetching
 * and decoding them would hold back the steps and the picture they come to rest on.
 */
function usePreloading(item: GalleryItem, items: readonly GalleryItem[], index: number, resting: boolean) {
  const [preloader] = useState(() => new PicturePreloader());
  useEffect(() => () => preloader.releaseAll(), [preloader]);
  const width = item.width;
  const height = item.height;
  useEffect(() => {
    if (!resting) {
      preloader.hold();
      return;
    }
    const current = buildMediaUrl(item);
    const held = item.media_type === 'image' && preloader.isPreloaded(current);
    const taken = withinBudget(preloadCandidates(items, index), held ? estimateDecodedBytes(item) : 0);
    preloader.want([...(held ? [current] : []), ...taken.map((candidate) => buildMediaUrl(candidate))]);
    // The item's identity, size and the list decide; the object may be rebuilt with equal contents.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [preloader, items, index, item.id, item.modified_at, width, height, item.media_type, resting]);
}

/** Neighbours of the list, and those past its ends that moving a window of a longer list brings in. */
function reach(props: MediaViewerProps, index: number) {
  const offset = props.place?.offset ?? 0;
  const total = props.place?.total ?? props.items.length;
  const beyond = props.onStepBeyond !== undefined;
  return {
    offset,
    total,
    hasPrevious: index > 0 || (index === 0 && beyond && offset > 0),
    hasNext: index >= 0 && (index < props.items.length - 1 || (beyond && offset + props.items.length < total)),
  };
}

export function MediaViewer(props: MediaViewerProps) {
  const { item, items } = props;
  const position = positionOf(items, item.id);
  // Whether no step is on its way to the screen.
  const [resting, setResting] = useState(true);
  // Whether the shown item is one the steps pass on their way, taken while more presses waited behind it.
  // Its media is not loaded: each picture's download and decoding hold the page's main thread, and with it
  // the key presses still on their way, for longer than a step is on screen. Nor is its metadata.
  const [passing, setPassing] = useState(false);
  useMetadataPrefetch(props.metadata, items, passing ? -1 : position.index);
  // The shown picture comes first: its neighbours are decoded ahead once it is drawn (or failed), so that
  // their downloads and decoding do not hold it back.
  const identity = `${item.id}\u0000${item.modified_at}`;
  const [settledPicture, setSettledPicture] = useState<string | null>(null);
  const onPictureSettled = useCallback(() => setSettledPicture(identity), [identity]);
  const shownFirst = stageOf(item) !== 'picture' || settledPicture === identity;
  usePreloading(item, items, position.index, resting && shownFirst);
  // The wheel's gate outlives the item: a burst of ticks must not step again on the item it landed on.
  const [wheel] = useState(() => new WheelGate());
  const root = useRef<HTMLDivElement | null>(null);
  const latest = useRef({ props, index: position.index });
  latest.current = { props, index: position.index };
  // Steps by the latest props: a pending step runs after the render of the one before it.
  const [stepping] = useState(() => {
    /**
     * Moves `items` along the list (by sign, the direction): the step, or a promise of it when the list moves
     * first; false when there is nothing that way. What lies past the list's end is carried to the next step.
     */
    const move = (items: number, onTheWay = false): boolean | Promise<void> => {
      const { props: now, index } = latest.current;
      if (index < 0 || items === 0) return false;
      const direction: StepDirection = items > 0 ? 1 : -1;
      const to = Math.max(0, Math.min(now.items.length - 1, index + items));
      if (to !== index) {
        runner.carry(index + items - to);
        now.onNavigate(now.items[to], onTheWay);
        // The next step starts from here even when it comes before the render of this one.
        latest.current = { props: now, index: to };
        return true;
      }
      const { hasPrevious, hasNext } = reach(now, index);
      if (!now.onStepBeyond || !(direction === 1 ? hasNext : hasPrevious)) return false;
      runner.carry(items - direction);
      return now.onStepBeyond(direction);
    };
    const runner = new StepRunner({
      move,
      // Told on the viewer's element without a render.
      busy: (busy) => root.current?.setAttribute('data-viewer-stepping', busy ? 'busy' : 'idle'),
      resting: setResting,
      passing: setPassing,
      settled: () => latest.current.props.onSettle?.(),
    });
    return {
      runner,
      /** A button or the wheel: one step now, or past the list's end once the list has moved. */
      step: (direction: StepDirection) => {
        void move(direction);
      },
      /** An arrow key pressed at `pressedAt` (its event's stamp): merged with the presses of the same step. */
      press: (direction: StepDirection, pressedAt: number, repeat: boolean) => runner.press(direction, pressedAt, repeat),
      /** An arrow key let go. */
      release: () => runner.release(),
    };
  });
  useEffect(() => {
    const close = stepping.runner.open();
    return close;
  }, [stepping]);
  // Each item gets fresh sessions (by `identity`): transform and video state start again.
  // The layer itself outlives the items, so that it keeps the keyboard from one to the next.
  useModalLayer(root);
  return (
    <div
      className="fixed inset-0 z-40 flex flex-col bg-neutral-950"
      role="dialog"
      aria-modal="true"
      aria-label={item.file_name}
      data-viewer=""
      data-viewer-item={item.id}
      data-viewer-stepping={stepping.runner.busy ? 'busy' : 'idle'}
      ref={root}
    >
      {/* Outside the item's sessions: the bar and its window buttons outlive the items. */}
      <ViewerTitleBar
        item={item}
        win={props.win}
        infoOpen={props.infoOpen}
        onClose={props.onClose}
        onToggleInfo={props.onToggleInfo}
        onOpenComic={props.onOpenComic ? () => props.onOpenComic!(item) : undefined}
      />
      <ViewerTransformSession key={identity}>
        <ViewerVideoSession key={identity}>
          {(binding) => (
            <ViewerBody
              {...props}
              passing={passing}
              onPictureSettled={onPictureSettled}
              binding={binding}
              index={position.index}
              wheel={wheel}
              stepping={stepping}
            />
          )}
        </ViewerVideoSession>
      </ViewerTransformSession>
    </div>
  );
}

interface Stepping {
  step: (direction: StepDirection) => void;
  press: (direction: StepDirection, pressedAt: number, repeat: boolean) => void;
  release: () => void;
}

interface BodyProps extends MediaViewerProps {
  /** The item is passed on the way to another: its media is neither loaded nor drawn. */
  passing: boolean;
  onPictureSettled: () => void;
  binding: VideoBinding;
  index: number;
  wheel: WheelGate;
  stepping: Stepping;
}

function ViewerBody(props: BodyProps) {
  const { item, index, infoOpen, binding, invoke, wheel, stepping, passing, onPictureSettled } = props;
  const stage = stageOf(item);
  const [textFocused, setTextFocused] = useState(false);
  const [videoFailed, setVideoFailed] = useState(false);
  const { player } = useViewerVideo();
  const { hasPrevious, hasNext, offset, total } = reach(props, index);

  useEffect(() => {
    setTextFocused(false);
  }, [item.id]);

  const step = stepping.step;

  // The key handler reads the latest props without being installed anew on every render.
  const zoomable = stage === 'picture' || (stage === 'video' && !videoFailed);
  const { dispatch: transform } = useViewerTransform();
  const latest = useRef({ step, textFocused, stage, zoomable, transform, player, props });
  latest.current = { step, textFocused, stage, zoomable, transform, player, props };
  useEffect(() => {
    const actionOf = (event: KeyboardEvent, now: typeof latest.current) =>
      viewerKeyAction({
        key: event.key,
        inField: isField(event.target),
        textFocused: now.textFocused,
        video: now.stage === 'video',
        zoomable: now.zoomable,
      });
    const onKey = (event: KeyboardEvent) => {
      const now = latest.current;
      const action = actionOf(event, now);
      if (!action) return;
      if (action === 'togglePlay') event.preventDefault();
      // While open the viewer owns its keys: the gallery beneath must not act on them as well.
      event.stopPropagation();
      run(action, now, event);
    };
    const onKeyUp = (event: KeyboardEvent) => {
      const action = actionOf(event, latest.current);
      if (action === 'previous' || action === 'next') stepping.release();
    };
    const run = (action: ViewerKeyAction, now: typeof latest.current, event: KeyboardEvent) => {
      const p = now.props;
      switch (action) {
        case 'leaveText':
          setTextFocused(false);
          return;
        case 'close':
          return p.onClose();
        case 'previous':
          return stepping.press(-1, event.timeStamp, event.repeat);
        case 'next':
          return stepping.press(1, event.timeStamp, event.repeat);
        case 'delete':
          return p.onDelete?.(p.item);
        case 'toggleInfo':
          return p.onToggleInfo();
        case 'toggleFit':
          return now.transform({ type: 'toggleFit' });
        case 'togglePlay':
          return now.player.togglePlay();
        case 'seekBack':
          return now.player.seekRelative(-SEEK_STEP_SECONDS);
        case 'seekForward':
          return now.player.seekRelative(SEEK_STEP_SECONDS);
        case 'toggleMute':
          return now.player.toggleMute();
      }
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('keyup', onKeyUp, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('keyup', onKeyUp, true);
    };
  }, [stepping]);

  const onWheel = (event: WheelEvent) => {
    if (textFocused) return;
    // The time of handling: the page's own clock, which the events' stamps follow.
    const direction = wheel.step(event.deltaY, performance.now());
    if (direction !== 0) step(direction);
  };

  const content = useMemo(() => {
    // A picture decoded ahead costs nothing to draw.
    if (passing && !(stage === 'picture' && decodedPictures.isReady(buildMediaUrl(item)))) {
      return <div className="absolute inset-0" data-viewer-stage="passing" />;
    }
    switch (stage) {
      case 'picture':
        return <PictureView item={item} onSettled={onPictureSettled} />;
      case 'video':
        return item.media_type === 'archive' && videoFailed ? (
          <ArchivePlaceholder item={item} />
        ) : (
          <VideoView item={item} binding={binding} onFailed={item.media_type === 'archive' ? () => setVideoFailed(true) : undefined} />
        );
      case 'audio':
        return <AudioView item={item} />;
      case 'text':
        return <TextView item={item} invoke={invoke} focus={{ focused: textFocused, setFocused: setTextFocused }} />;
      case 'archive':
        return <ArchivePreview item={item} invoke={invoke} />;
      default:
        return <ArchivePlaceholder item={item} />;
    }
  }, [passing, stage, item, binding, videoFailed, invoke, textFocused, onPictureSettled]);

  return (
    <>
      <div className="relative min-h-0 flex-1">
        <div className="absolute inset-y-0 left-0 flex flex-col" style={{ right: infoOpen ? 320 : 0 }}>
          <div className="relative min-h-0 flex-1" onWheel={onWheel} onClick={() => setTextFocused(false)} data-viewer-media="">
            {content}
          </div>
          <ViewerFooter
            item={item}
            index={index < 0 ? index : offset + index}
            count={total}
            video={stage === 'video' && !videoFailed}
            zoomable={zoomable}
            onToggleFavorite={props.onToggleFavorite ? () => props.onToggleFavorite!(item) : undefined}
          />
        </div>
        {hasPrevious && (
          <NavButton side="left" offset={16} title="前のメディア (← / ホイール上)" onClick={() => step(-1)}>
            <ChevronLeft className="size-6" aria-hidden="true" />
          </NavButton>
        )}
        {hasNext && (
          <NavButton side="right" offset={nextButtonRight(infoOpen)} title="次のメディア (→ / ホイール下)" onClick={() => step(1)}>
            <ChevronRight className="size-6" aria-hidden="true" />
          </NavButton>
        )}
        {infoOpen && (
          <div className="absolute inset-y-0 right-0 w-80">
            <MetadataPanel
              item={item}
              cache={props.metadata}
              invoke={invoke}
              onClose={props.onToggleInfo}
              onDelete={props.onDelete ? () => props.onDelete!(item) : undefined}
              temporary={item.is_temp === true}
              passing={passing}
            />
          </div>
        )}
      </div>
    </>
  );
}

function NavButton({
  side,
  offset,
  title,
  onClick,
  children,
}: {
  side: 'left' | 'right';
  offset: number;
  title: string;
  onClick: () => void;
  children: React.ReactNode;
}) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      onClick={onClick}
      style={{ [side]: offset }}
      className="absolute top-1/2 z-10 inline-flex size-11 -translate-y-1/2 items-center justify-center rounded-full bg-black/50 text-white/80 hover:bg-black/70 hover:text-white"
      data-viewer-nav={side === 'left' ? 'previous' : 'next'}
    >
      {children}
    </button>
  );
}
