// One tile of the grid: its media or card, badges, selection box, hover footer, and the pointer gestures
// that open, select, drag out or ask for the context menu.
import { Archive, Check, File, FileText, Film, ImageOff, Music, Sparkles, Star, VideoOff, Zap, type LucideIcon } from 'lucide-react';
import {
  memo,
  useEffect,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type MouseEvent,
  type PointerEvent,
  type ReactNode,
} from 'react';
import type { LayoutRect } from './layout';
import { ImageMedia, StackedCovers, VideoMedia, type MediaStatus } from './TileMedia';
import {
  archiveBadgeTitle,
  archiveCardLabel,
  footerDetails,
  progressBadge,
  TEMP_BADGE_TITLE,
  tileKind,
  type ReadingProgress,
} from './tileModel';
import type { GalleryItem } from '../media/types';

export const DRAG_THRESHOLD_PX = 6;

export interface GridTileProps {
  /** The item as the detail cache resolves it. */
  item: GalleryItem;
  rect: LayoutRect;
  fast: boolean;
  selected: boolean;
  selectionMode: boolean;
  viewerOpen: boolean;
  windowFocused: boolean;
  history?: ReadingProgress | null;
  /** Opens the item; absent where nothing opens items. */
  onOpen?: (item: GalleryItem) => void;
  onToggleSelect: (item: GalleryItem) => void;
  /** Asks for the item's menu at the pointer; the browser's own menu never shows over a tile. */
  onContextMenu?: (item: GalleryItem, x: number, y: number, element: HTMLElement) => void;
  onDragOut: (item: GalleryItem) => void;
}

/** The fields whose change makes a tile start its media anew. */
export function tileIdentity(item: GalleryItem): string {
  return [item.id, item.modified_at, item.archive_id, item.archive_entry, item.archive_cover_type, item.item_count, item.media_type].join(
    '\u0000',
  );
}

/**
 * Whether at least a tenth of the tile is in view; only videos ask (they play only then), so the many
 * picture tiles that come and go while scrolling keep no observer of their own.
 */
function useInView(target: React.RefObject<HTMLElement | null>, observed: boolean): boolean {
  const [inView, setInView] = useState(typeof IntersectionObserver === 'undefined');
  useEffect(() => {
    const element = target.current;
    if (!observed || !element || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver(([entry]) => setInView(entry.isIntersecting && entry.intersectionRatio >= 0.1), {
      threshold: [0, 0.1],
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [target, observed]);
  return inView;
}

function Badge({ kind, title, children }: { kind?: string; title?: string; children: ReactNode }) {
  return (
    <span
      data-badge={kind}
      title={title}
      className="flex items-center gap-1 rounded bg-black/60 px-1.5 py-0.5 text-[10px] font-semibold text-white"
    >
      {children}
    </span>
  );
}

function Card({ icon, name, label }: { icon: ReactNode; name: string; label?: string }) {
  return (
    <div data-card className="absolute inset-0 flex flex-col items-center justify-center gap-2 bg-surface p-3 text-center text-fg-muted">
      {icon}
      <span className="line-clamp-2 text-xs break-all text-fg">{name}</span>
      {label && <span className="text-[10px] font-semibold tracking-wide">{label}</span>}
    </div>
  );
}

const ICON = 'size-8';
const TYPE_ICONS: Partial<Record<string, LucideIcon>> = { video: Film, audio: Music, text: FileText };

function GridTileView(props: GridTileProps) {
  const { item, rect, fast, selected, selectionMode, viewerOpen, windowFocused, history } = props;
  const tile = tileKind(item);
  const element = useRef<HTMLDivElement>(null);
  const inView = useInView(element, tile.kind === 'video');
  const [media, setMedia] = useState<MediaStatus>({ loaded: false, failed: false });
  const press = useRef<{ x: number; y: number; dragged: boolean } | null>(null);
  // The footer exists only under the pointer: the many tiles mounted while scrolling go without its text.
  const [hovered, setHovered] = useState(false);
  const swallowClick = useRef(false);

  const showsImage = tile.kind === 'image';
  const showsVideo = tile.kind === 'video';
  const progress = tile.archive ? progressBadge(history) : null;
  const extension = item.extension ? item.extension.toUpperCase() : '';
  const TypeIcon = TYPE_ICONS[tile.kind];

  let card: ReactNode = null;
  if (tile.archive) {
    if (!media.loaded) {
      const Icon = (tile.cover === 'audio' || tile.cover === 'text' ? TYPE_ICONS[tile.cover] : undefined) ?? Archive;
      card = (
        <Card
          icon={<Icon className={ICON} />}
          name={item.file_name}
          label={archiveCardLabel(item, tile.cover, tile.kind === 'video' && media.failed)}
        />
      );
    }
  } else if (media.failed) {
    card =
      tile.kind === 'video' ? (
        <Card icon={<VideoOff className={`${ICON} text-danger`} />} name={item.file_name} label="再生できません" />
      ) : (
        <Card icon={<ImageOff className={`${ICON} text-danger`} />} name={item.file_name} />
      );
  } else if (tile.kind === 'audio' || tile.kind === 'text' || tile.kind === 'card') {
    const Icon = TYPE_ICONS[tile.kind] ?? File;
    card = <Card icon={<Icon className={ICON} />} name={item.file_name} label={extension} />;
  }

  const onPointerDown = (event: PointerEvent) => {
    if (event.button !== 0) return;
    press.current = { x: event.clientX, y: event.clientY, dragged: false };
  };
  const onPointerMove = (event: PointerEvent) => {
    const start = press.current;
    if (!start || start.dragged || (event.buttons & 1) === 0) return;
    if (Math.abs(event.clientX - start.x) > DRAG_THRESHOLD_PX || Math.abs(event.clientY - start.y) > DRAG_THRESHOLD_PX) {
      start.dragged = true;
      swallowClick.current = true;
      props.onDragOut(item);
    }
  };
  const activate = () => {
    if (selectionMode) props.onToggleSelect(item);
    else props.onOpen?.(item);
  };
  const onClick = () => {
    if (swallowClick.current) {
      swallowClick.current = false;
      return;
    }
    activate();
  };
  // Enter on the tile itself does what a click does; the select box inside keeps its own keys.
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== 'Enter' || event.target !== event.currentTarget) return;
    event.preventDefault();
    activate();
  };
  const onContextMenu = (event: MouseEvent) => {
    event.preventDefault();
    if (element.current) props.onContextMenu?.(item, event.clientX, event.clientY, element.current);
  };

  const style: CSSProperties = {
    width: rect.width,
    height: rect.height,
    transform: `translate(${rect.x}px, ${rect.y}px)${selected ? ' scale(0.98)' : ''}`,
    // Sized by its rectangle alone, a tile's inside never changes the layout of the grid around it.
    contain: 'strict',
  };

  return (
    <div
      ref={element}
      data-tile-id={item.id}
      aria-selected={selected}
      style={style}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={() => (press.current = null)}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      onClick={onClick}
      onKeyDown={onKeyDown}
      onContextMenu={onContextMenu}
      // The grid's order is the tiles' order in the page, so Tab walks them as they are laid out.
      tabIndex={0}
      className={`group absolute top-0 left-0 cursor-pointer overflow-hidden rounded-lg border bg-surface focus-visible:outline-2 focus-visible:-outline-offset-2 focus-visible:outline-accent ${
        selected ? 'border-accent ring-2 ring-accent' : 'border-border'
      }`}
    >
      {tile.kind === 'skeleton' && <div className="absolute inset-0 animate-pulse bg-border/40" />}
      {card}
      {showsImage && <ImageMedia item={item} tile={tile} fast={fast} onStatus={setMedia} />}
      {showsVideo && (
        <VideoMedia
          item={item}
          tile={tile}
          fast={fast}
          onStatus={setMedia}
          inView={inView}
          viewerOpen={viewerOpen}
          windowFocused={windowFocused}
          hoverTarget={element}
        />
      )}
      {showsImage && tile.archive && media.loaded && (item.item_count === undefined || item.item_count > 1) && (
        <StackedCovers item={item} tileWidth={rect.width} />
      )}

      <div className="pointer-events-none absolute top-1.5 left-1.5 flex flex-wrap gap-1">
        {item.is_temp && (
          <Badge kind="temp" title={TEMP_BADGE_TITLE}>
            <Zap className="size-3" aria-hidden="true" />
          </Badge>
        )}
        {item.is_favorite && !item.is_temp && (
          <Badge kind="favorite">
            <Star className="size-3 fill-current text-yellow-300" aria-hidden="true" />
          </Badge>
        )}
        {item.has_metadata === 3 && (
          <Badge kind="metadata">
            <Sparkles className="size-3" aria-hidden="true" />
          </Badge>
        )}
        {tile.archive && (
          <Badge kind="archive" title={archiveBadgeTitle(tile.cover)}>
            <Archive className="size-3" aria-hidden="true" />
          </Badge>
        )}
        {!tile.archive && TypeIcon && (
          <Badge kind={tile.kind}>
            <TypeIcon className="size-3" aria-hidden="true" />
          </Badge>
        )}
      </div>

      <button
        type="button"
        data-select-box
        aria-label="選択"
        aria-pressed={selected}
        onClick={(event) => {
          event.stopPropagation();
          props.onToggleSelect(item);
        }}
        className={`absolute top-1.5 right-1.5 flex size-5 items-center justify-center rounded border focus-visible:opacity-100 focus-visible:outline-2 focus-visible:outline-offset-1 focus-visible:outline-accent ${
          selected ? 'border-accent bg-accent text-white' : 'border-white/80 bg-black/30 text-transparent opacity-0 group-hover:opacity-100'
        } ${selectionMode ? 'opacity-100' : ''}`}
      >
        {/* Unselected, the box's mark is transparent: it is drawn only for a selected tile. */}
        {selected && <Check className="size-3.5" aria-hidden="true" />}
      </button>

      <div className="pointer-events-none absolute right-1.5 bottom-1.5 flex gap-1">
        {progress && <Badge title={progress.title}>{progress.text}</Badge>}
        {tile.archive && typeof item.item_count === 'number' && <Badge>{`${item.item_count} ITEMS`}</Badge>}
        {extension && <Badge>{extension}</Badge>}
      </div>
      {progress && <div className="absolute bottom-0 left-0 h-1 bg-accent" style={{ width: `${progress.bar}%` }} />}

      {hovered && (
        <div
          data-footer
          className="pointer-events-none absolute inset-x-0 bottom-0 flex flex-col bg-gradient-to-t from-black/80 to-transparent px-2 pt-6 pb-1.5 text-white"
        >
          <span className="truncate text-xs font-medium">{item.file_name}</span>
          <span className="flex gap-1 text-[10px] text-white/80">
            {footerDetails(item).map((part) => (
              <span key={part}>{part}</span>
            ))}
          </span>
        </div>
      )}
    </div>
  );
}

export const GridTile = memo(GridTileView);
