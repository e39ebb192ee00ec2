// What the viewer shows of one item: a picture with its transform, a video, an audio player with its
// waveform, a text, or the first pictures of an archive.
import { Archive, FileText, Film, Music, Pause, Play } from 'lucide-react';
import { useEffect, useRef, useState, type CSSProperties, type PointerEvent } from 'react';
import { useElementSize } from '../common/useElementSize';
import { buildMediaUrl } from '../media/mediaUrls';
import { useAfterNewMediaBases, useMediaBases } from '../media/useMediaBases';
import { isArchiveEntry, type GalleryItem, type InvokeFn } from '../media/types';
import { readTextContent } from './textClient';
import { canPan, fitScaleOf, mediaTransform, useViewerTransform, type Size } from './transform';
import { useViewerVideo } from './videoSession';
import { ViewerPicture } from '../media/ViewerPicture';
import type { VideoBinding } from './ViewerSessions';
import { drawWaveform, WAVEFORM_HEIGHT, WAVEFORM_WIDTH, waveformBars } from './waveform';

const PLAY_FLASH_MS = 400;
const NO_SIZE: Size = { width: 0, height: 0 };
export const MAX_PREVIEW_PICTURES = 4;

function itemSize(item: GalleryItem, natural: Size | null): Size | null {
  if (natural) return natural;
  return item.width && item.height ? { width: item.width, height: item.height } : null;
}

/** The transformed stage of a picture or video: fit scale, panning with the left button, the animation. */
function useStage(item: GalleryItem, natural: Size | null) {
  const { state, dispatch } = useViewerTransform();
  const area = useRef<HTMLDivElement>(null);
  const view = useElementSize(area, NO_SIZE);
  const size = itemSize(item, natural);
  const fitScale = fitScaleOf(view, size);
  useEffect(() => {
    dispatch({ type: 'fitScale', value: fitScale });
  }, [dispatch, fitScale]);

  const last = useRef<{ x: number; y: number } | null>(null);
  const onPointerDown = (event: PointerEvent) => {
    if (event.button !== 0 || !canPan(state)) return;
    last.current = { x: event.clientX, y: event.clientY };
    dispatch({ type: 'dragging', value: true });
  };
  const onPointerMove = (event: PointerEvent) => {
    const from = last.current;
    if (!from) return;
    last.current = { x: event.clientX, y: event.clientY };
    dispatch({ type: 'panBy', dx: event.clientX - from.x, dy: event.clientY - from.y });
  };
  const end = () => {
    if (!last.current) return;
    last.current = null;
    dispatch({ type: 'dragging', value: false });
  };
  const mediaStyle: CSSProperties = {
    transform: mediaTransform(state),
    transition: state.isDragging ? 'none' : 'transform 0.15s ease-out',
  };
  const actual = state.fitMode === 'actual' || (state.fitMode === 'custom' && state.zoomBase === 'actual');
  const areaProps = {
    ref: area,
    onPointerDown,
    onPointerMove,
    onPointerUp: end,
    onPointerLeave: end,
    className: `absolute inset-0 flex items-center justify-center overflow-hidden ${canPan(state) ? (state.isDragging ? 'cursor-grabbing' : 'cursor-grab') : ''}`,
  };
  return { areaProps, mediaStyle, actual, toggleFit: () => dispatch({ type: 'toggleFit' }) };
}

function sizeStyle(actual: boolean, natural: Size | null): CSSProperties {
  if (actual && natural) return { width: natural.width, height: natural.height, maxWidth: 'none', maxHeight: 'none' };
  return { width: '100%', height: '100%', objectFit: 'contain' };
}

/** `onSettled`: told once the picture is drawn or has failed to load. */
export function PictureView({ item, onSettled }: { item: GalleryItem; onSettled?: () => void }) {
  const [natural, setNatural] = useState<Size | null>(null);
  const { areaProps, mediaStyle, actual, toggleFit } = useStage(item, natural);
  useMediaBases();
  const url = buildMediaUrl(item, { full: actual });
  // An archive entry's picture may arrive reduced: its natural size says nothing of the original then.
  const recordSize = actual || !isArchiveEntry(item);
  return (
    <div {...areaProps} data-viewer-stage="picture">
      <ViewerPicture
        url={url}
        fileName={item.file_name}
        onNaturalSize={recordSize ? setNatural : undefined}
        onSettled={onSettled}
        onDoubleClick={toggleFit}
        className="block shrink-0 select-none"
        style={{ ...sizeStyle(actual, natural), ...mediaStyle }}
      />
    </div>
  );
}

export function VideoView({ item, binding, onFailed }: { item: GalleryItem; binding: VideoBinding; onFailed?: () => void }) {
  const { state, player } = useViewerVideo();
  const [natural, setNatural] = useState<Size | null>(null);
  const { areaProps, mediaStyle, actual, toggleFit } = useStage(item, natural);
  const [flash, setFlash] = useState<'play' | 'pause' | null>(null);
  const flashTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (flashTimer.current) clearTimeout(flashTimer.current);
    },
    [],
  );
  useMediaBases();
  const url = buildMediaUrl(item);
  const onClick = () => {
    setFlash(state.isPlaying ? 'pause' : 'play');
    player.togglePlay();
    if (flashTimer.current) clearTimeout(flashTimer.current);
    flashTimer.current = setTimeout(() => setFlash(null), PLAY_FLASH_MS);
  };
  return (
    <div {...areaProps} data-viewer-stage="video">
      <video
        ref={binding.attach}
        src={url}
        autoPlay
        loop={state.isLooping}
        playsInline
        onClick={onClick}
        onDoubleClick={toggleFit}
        onLoadedMetadata={(event) => {
          const video = event.currentTarget;
          if (video.videoWidth > 0) setNatural({ width: video.videoWidth, height: video.videoHeight });
          binding.sync();
        }}
        onPlay={binding.sync}
        onPause={binding.sync}
        onTimeUpdate={binding.sync}
        onDurationChange={binding.sync}
        onVolumeChange={binding.sync}
        onRateChange={binding.sync}
        onSeeked={binding.sync}
        onError={onFailed}
        className="block shrink-0"
        style={{ ...sizeStyle(actual, natural), ...mediaStyle }}
        data-viewer-video=""
      />
      {flash && (
        <div className="pointer-events-none absolute inset-0 flex items-center justify-center">
          <div className="rounded-full bg-black/60 p-4 text-white">
            {flash === 'play' ? <Play className="size-8" aria-hidden="true" /> : <Pause className="size-8" aria-hidden="true" />}
          </div>
        </div>
      )}
    </div>
  );
}

function cssColour(name: string, fallback: string): string {
  const value = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return value || fallback;
}

export function AudioView({ item }: { item: GalleryItem }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const audio = useRef<HTMLAudioElement>(null);
  const [playing, setPlaying] = useState(false);
  useMediaBases();
  const url = buildMediaUrl(item);

  useEffect(() => {
    const context = canvas.current?.getContext('2d');
    if (!context) return;
    const colour = playing ? cssColour('--lv-accent', '#6d5dfc') : cssColour('--lv-fg-muted', '#6b7280');
    drawWaveform(context, waveformBars(item.file_size), colour);
  }, [item.file_size, playing]);

  // Every item starts from its beginning.
  useEffect(() => {
    const element = audio.current;
    if (element) element.currentTime = 0;
  }, [item.id]);

  return (
    <div className="absolute inset-0 flex flex-col items-center justify-center gap-4 text-white" data-viewer-stage="audio">
      <Music className="size-14 text-accent" aria-hidden="true" />
      <p className="max-w-xl text-center text-lg font-medium break-all">{item.file_name}</p>
      <p className="text-xs font-semibold tracking-widest text-white/60">{(item.extension ?? '').toUpperCase()} AUDIO</p>
      <canvas ref={canvas} width={WAVEFORM_WIDTH} height={WAVEFORM_HEIGHT} data-viewer-waveform={playing ? 'playing' : 'idle'} />
      <audio
        ref={audio}
        src={url}
        controls
        onPlay={() => setPlaying(true)}
        onPause={() => setPlaying(false)}
        onEnded={() => setPlaying(false)}
        className="w-[400px]"
        data-viewer-audio=""
      />
    </div>
  );
}

export interface TextFocus {
  focused: boolean;
  setFocused: (focused: boolean) => void;
}

export function TextView({ item, invoke, focus }: { item: GalleryItem; invoke: InvokeFn; focus: TextFocus }) {
  const [text, setText] = useState<{ id: string; value: string } | null>(null);
  useEffect(() => {
    let live = true;
    void readTextContent(invoke, item.id, item.archive_id, item.archive_entry).then((value) => {
      if (live) setText({ id: item.id, value });
    });
    return () => {
      live = false;
    };
  }, [invoke, item.id, item.archive_id, item.archive_entry]);
  const loaded = text !== null && text.id === item.id;
  return (
    <div className="absolute inset-0 flex flex-col gap-2 px-10 py-6" data-viewer-stage="text">
      <div className="flex items-baseline gap-3 text-white">
        <FileText className="size-4 shrink-0 text-accent" aria-hidden="true" />
        <span className="truncate text-sm font-medium">{item.file_name}</span>
        <span className="text-xs font-semibold text-white/60">{(item.extension ?? '').toUpperCase()}</span>
        <span className="ml-auto text-xs text-white/50" data-viewer-text-hint="">
          {focus.focused ? 'フォーカス中: テキストスクロール（外側クリックで前後移動）' : 'クリックでスクロール操作を有効化'}
        </span>
      </div>
      <pre
        onClick={(event) => {
          event.stopPropagation();
          focus.setFocused(true);
        }}
        className={`min-h-0 flex-1 rounded-md border bg-surface px-4 py-3 font-mono text-sm leading-relaxed whitespace-pre-wrap break-words text-fg select-text ${
          focus.focused ? 'overflow-auto border-accent' : 'overflow-hidden border-border'
        }`}
        data-viewer-text={loaded ? 'loaded' : 'loading'}
      >
        {loaded ? text.value : '読み込み中...'}
      </pre>
    </div>
  );
}

const COVER_ICONS = { image: Archive, video: Film, audio: Music, text: FileText } as const;

export function ArchivePlaceholder({ item }: { item: GalleryItem }) {
  const Icon = COVER_ICONS[(item.archive_cover_type ?? '') as keyof typeof COVER_ICONS] ?? Archive;
  return (
    <div className="absolute inset-0 flex flex-col items-center justify-center gap-3 text-white/70" data-viewer-stage="archive-placeholder">
      <Icon className="size-14" aria-hidden="true" />
      <p className="text-sm">表示できるメディアがありません</p>
    </div>
  );
}

/** The archive's first pictures, through the archive's own scheme; those that fail leave. */
export function ArchivePreview({ item, invoke }: { item: GalleryItem; invoke: InvokeFn }) {
  const showable = item.item_count !== 0 && item.archive_cover_type === 'image';
  const [names, setNames] = useState<string[] | null>(null);
  const [failed, setFailed] = useState<ReadonlySet<string>>(new Set());
  useEffect(() => {
    setNames(null);
    setFailed(new Set());
    if (!showable) return;
    let live = true;
    invoke('get_archive_preview_by_id', { archiveId: item.id }).then(
      (answer) =>
        live &&
        setNames(Array.isArray(answer) ? answer.filter((n): n is string => typeof n === 'string').slice(0, MAX_PREVIEW_PICTURES) : []),
      () => live && setNames([]),
    );
    return () => {
      live = false;
    };
  }, [invoke, item.id, showable]);
  // Pictures that failed under bases that no longer serve are asked for again under the new ones.
  useAfterNewMediaBases(() => setFailed(new Set()));

  if (!showable) return <ArchivePlaceholder item={item} />;
  if (names === null) {
    return (
      <div className="absolute inset-0 flex items-center justify-center text-sm text-white/70" data-viewer-stage="archive-loading">
        アーカイブを読み込み中...
      </div>
    );
  }
  const shown = names.filter((name) => !failed.has(name));
  if (shown.length === 0) return <ArchivePlaceholder item={item} />;
  const columns = shown.length === 1 ? 1 : 2;
  const rows = shown.length > 2 ? 2 : 1;
  return (
    <div
      className="absolute inset-0 grid gap-2 p-4"
      style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`, gridTemplateRows: `repeat(${rows}, minmax(0, 1fr))` }}
      data-viewer-stage="archive-preview"
    >
      {shown.map((name) => (
        <div key={name} className="relative flex min-h-0 items-center justify-center overflow-hidden">
          <ViewerPicture
            url={buildMediaUrl({
              id: item.id,
              media_type: 'image',
              modified_at: item.modified_at,
              archive_id: item.id,
              archive_entry: name,
            })}
            fileName={name}
            onFailed={() => setFailed((old) => new Set(old).add(name))}
            className="h-full w-full object-contain"
          />
        </div>
      ))}
    </div>
  );
}
