// The grid's own scroll rail: year and month marks for date sorts, an initials index for name sorts, a
// floating label under the pointer and beside the thumb, and, for a result larger than the window, jumps
// of the catalog window by ratio instead of scrolling.
import { ChevronsDown, ChevronsUp } from 'lucide-react';
import { memo, useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent, type RefObject } from 'react';
import {
  catalogDateMarks,
  isDateSort,
  isNameSort,
  localDateMarks,
  nameIndexMarks,
  pendingReached,
  RAIL_PAD_PX,
  railLabel,
  railPosition,
  railRatioAt,
  railY,
  thumbRatio,
  type DateMarks,
  type IndexMark,
} from './timeline';
import type { GalleryItem, TimelineMark } from '../media/types';

export interface TimelineScrubberProps {
  container: RefObject<HTMLDivElement | null>;
  items: GalleryItem[];
  scrollTop: number;
  contentHeight: number;
  viewportHeight: number;
  sortBy: string;
  samples: number[];
  marks: TimelineMark[];
  totalCount: number;
  windowOffset: number;
  visiblePosition: number | null;
  loading: boolean;
  onJumpToRatio?: (ratio: number) => void;
  /** While the thumb is dragged the grid scrolls in its fast mode. */
  onDragging: (dragging: boolean) => void;
}

const THUMB_PX = 28;

interface Drag {
  startY: number;
  startScroll: number;
  startRatio: number;
  ratio: number;
}

function TimelineScrubberView(props: TimelineScrubberProps) {
  const { container, items, sortBy, samples, marks, viewportHeight, onJumpToRatio, onDragging } = props;
  const rail = railPosition({
    itemCount: items.length,
    totalCount: props.totalCount,
    sampleCount: samples.length,
    windowOffset: props.windowOffset,
    visiblePosition: props.visiblePosition,
    scrollTop: props.scrollTop,
    contentHeight: props.contentHeight,
    viewportHeight,
  });
  const railHeight = viewportHeight;
  const [pending, setPending] = useState<number | null>(null);
  const [dragging, setDragging] = useState(false);
  const [hovering, setHovering] = useState(false);
  const drag = useRef<Drag | null>(null);
  const thumb = useRef<HTMLDivElement>(null);
  const thumbLabel = useRef<HTMLSpanElement>(null);
  const hoverLine = useRef<HTMLDivElement>(null);
  const hoverLabel = useRef<HTMLSpanElement>(null);
  const frame = useRef<number | null>(null);
  const railElement = useRef<HTMLDivElement>(null);

  // A pending jump lasts until its window arrives, the list or the sort changes, or the view comes near it.
  const wasLoading = useRef(props.loading);
  useEffect(() => {
    if (wasLoading.current && !props.loading) setPending(null);
    wasLoading.current = props.loading;
  }, [props.loading]);
  useEffect(() => {
    setPending(null);
  }, [items, sortBy]);
  useEffect(() => {
    if (pending !== null && pendingReached(rail.position, pending)) setPending(null);
  }, [pending, rail.position]);
  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    },
    [],
  );

  const labelInputs = { items, sortBy, rail, samples };
  const dateMarks: DateMarks | null = useMemo(() => {
    if (!isDateSort(sortBy)) return null;
    return marks.length > 0 ? catalogDateMarks(marks, rail.total) : localDateMarks(items);
  }, [sortBy, marks, rail.total, items]);
  const indexMarks: IndexMark[] | null = useMemo(
    () => (isNameSort(sortBy) && !rail.windowed ? nameIndexMarks(items.map((item) => item.file_name)) : null),
    [sortBy, rail.windowed, items],
  );

  if (!rail.windowed && props.contentHeight <= viewportHeight) return null;

  const onFrame = (work: () => void) => {
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      work();
    });
  };
  const ratioOf = (event: { clientY: number }) =>
    railRatioAt(event.clientY - (railElement.current?.getBoundingClientRect().top ?? 0), railHeight);
  const jump = (ratio: number) => {
    setPending(ratio);
    onJumpToRatio?.(ratio);
  };
  const windowedJumps = rail.windowed && onJumpToRatio !== undefined;

  const onRailMove = (event: ReactPointerEvent) => {
    if (drag.current) return;
    const ratio = ratioOf(event);
    onFrame(() => {
      if (hoverLine.current) {
        hoverLine.current.style.top = `${railY(ratio, railHeight)}px`;
        hoverLine.current.style.display = 'block';
      }
      if (hoverLabel.current) hoverLabel.current.textContent = railLabel(labelInputs, ratio);
    });
  };
  const onRailLeave = () => {
    setHovering(false);
    if (hoverLine.current) hoverLine.current.style.display = 'none';
  };
  const onRailClick = (event: React.MouseEvent) => {
    if (event.target instanceof Node && thumb.current?.contains(event.target)) return;
    const ratio = ratioOf(event);
    if (windowedJumps) jump(ratio);
    else if (container.current) container.current.scrollTop = ratio * rail.range;
  };

  const onThumbDown = (event: ReactPointerEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    (event.currentTarget as Element).setPointerCapture?.(event.pointerId);
    const start = thumbRatio(rail.position, null, pending);
    drag.current = { startY: event.clientY, startScroll: container.current?.scrollTop ?? 0, startRatio: start, ratio: start };
    if (hoverLine.current) hoverLine.current.style.display = 'none';
    setDragging(true);
    onDragging(true);
  };
  const onThumbMove = (event: ReactPointerEvent) => {
    const d = drag.current;
    if (!d) return;
    const delta = (event.clientY - d.startY) / Math.max(1, railHeight - 2 * RAIL_PAD_PX);
    if (rail.windowed) {
      d.ratio = Math.min(1, Math.max(0, d.startRatio + delta));
      const ratio = d.ratio;
      onFrame(() => {
        if (thumb.current) thumb.current.style.top = `${railY(ratio, railHeight) - THUMB_PX / 2}px`;
        if (thumbLabel.current) thumbLabel.current.textContent = railLabel(labelInputs, ratio);
      });
    } else if (container.current) {
      container.current.scrollTop = Math.min(rail.range, Math.max(0, d.startScroll + delta * rail.range));
    }
  };
  const onThumbUp = () => {
    const d = drag.current;
    if (!d) return;
    drag.current = null;
    setDragging(false);
    onDragging(false);
    if (rail.windowed) jump(d.ratio);
  };

  const toTop = () => {
    if (rail.windowed && props.windowOffset > 0 && onJumpToRatio) jump(0);
    else container.current?.scrollTo({ top: 0, behavior: 'smooth' });
  };
  const toBottom = () => {
    if (rail.windowed && props.windowOffset + items.length < rail.total && onJumpToRatio) jump(1);
    else container.current?.scrollTo({ top: rail.range, behavior: 'smooth' });
  };

  const shownRatio = thumbRatio(rail.position, dragging ? (drag.current?.ratio ?? null) : null, pending);
  const labelShown = dragging || hovering;

  return (
    <div data-testid="timeline-scrubber" className="group absolute top-0 right-0 bottom-0 z-20 w-9 select-none">
      <div
        ref={railElement}
        data-testid="timeline-rail"
        className="absolute inset-0 cursor-pointer"
        onPointerEnter={() => setHovering(true)}
        onPointerMove={onRailMove}
        onPointerLeave={onRailLeave}
        onClick={onRailClick}
      >
        <div className="absolute top-3.5 right-2 bottom-3.5 w-px bg-border" />
        {/* Marks are keyed by their place in the list: labels and ratios repeat (major marks pile up at the
            rail's end), and a repeated key leaves elements of an earlier list on the rail. */}
        {dateMarks?.months.map((mark, i) => (
          <div
            key={`m${i}`}
            data-mark="month"
            title={`${mark.year}年${mark.month}月`}
            style={{ top: railY(mark.ratio, railHeight) }}
            className="absolute right-1.5 h-px w-1.5 bg-fg-muted/60"
          />
        ))}
        {dateMarks?.years.map((mark, i) => (
          <span
            key={`y${i}`}
            data-mark="year"
            style={{ top: railY(mark.ratio, railHeight) }}
            className="pointer-events-none absolute right-3.5 -translate-y-1/2 rounded bg-surface/90 px-0.5 text-[10px] font-semibold text-fg-muted"
          >
            {mark.year}
          </span>
        ))}
        {indexMarks?.map((mark, i) =>
          mark.major ? (
            <span
              key={`M${i}`}
              data-mark="major"
              style={{ top: railY(mark.ratio, railHeight) }}
              className="pointer-events-none absolute right-3.5 -translate-y-1/2 rounded bg-surface/90 px-0.5 text-[10px] font-semibold text-fg-muted"
            >
              {mark.label}
            </span>
          ) : (
            <div
              key={`m${i}`}
              data-mark="minor"
              title={mark.label}
              style={{ top: railY(mark.ratio, railHeight) }}
              className="absolute right-1.5 h-px w-1.5 bg-fg-muted/60"
            />
          ),
        )}
        <div ref={hoverLine} style={{ display: 'none' }} className="pointer-events-none absolute right-0 h-px w-9 bg-accent">
          <span
            ref={hoverLabel}
            data-testid="timeline-hover-label"
            className="absolute right-10 -translate-y-1/2 rounded bg-accent px-1.5 py-0.5 text-[11px] whitespace-nowrap text-white shadow"
          />
        </div>
        <div
          ref={thumb}
          data-testid="timeline-thumb"
          style={{ top: railY(shownRatio, railHeight) - THUMB_PX / 2, height: THUMB_PX }}
          onPointerDown={onThumbDown}
          onPointerMove={onThumbMove}
          onPointerUp={onThumbUp}
          onPointerCancel={onThumbUp}
          className="absolute right-0.5 z-10 w-3 cursor-grab rounded-full bg-accent/80 shadow active:cursor-grabbing"
        >
          {labelShown && (
            <span
              ref={thumbLabel}
              data-testid="timeline-thumb-label"
              className="pointer-events-none absolute top-1/2 right-6 -translate-y-1/2 rounded bg-fg px-1.5 py-0.5 text-[11px] whitespace-nowrap text-bg shadow"
            >
              {railLabel(labelInputs, shownRatio, rail.position)}
            </span>
          )}
        </div>
      </div>
      {/* The end buttons lie under the thumb's track; the thumb stays above them so it can be taken anywhere. */}
      <button
        type="button"
        title="最上部へ"
        aria-label="最上部へ"
        onClick={toTop}
        className="absolute top-0 right-0 flex size-5 items-center justify-center text-fg-muted opacity-0 group-hover:opacity-100 hover:text-fg"
      >
        <ChevronsUp className="size-3.5" aria-hidden="true" />
      </button>
      <button
        type="button"
        title="最下部へ"
        aria-label="最下部へ"
        onClick={toBottom}
        className="absolute right-0 bottom-0 flex size-5 items-center justify-center text-fg-muted opacity-0 group-hover:opacity-100 hover:text-fg"
      >
        <ChevronsDown className="size-3.5" aria-hidden="true" />
      </button>
    </div>
  );
}

export const TimelineScrubber = memo(TimelineScrubberView);
