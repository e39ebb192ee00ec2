// The viewer's bars: the title bar with the window buttons, and the footer with the favourite, the facts
// or the video controls, the zoom controls and the position in the list.
import {
  ArrowLeft,
  BookOpen,
  Info,
  Maximize,
  Minus,
  Pause,
  Play,
  Plus,
  Repeat,
  Scan,
  SkipBack,
  Star,
  Undo2,
  Redo2,
  Volume1,
  Volume2,
  VolumeX,
} from 'lucide-react';
import type { ReactNode } from 'react';
import type { AppWindow } from '../shell';
import { formatFileSize, formatResolution } from './metadata/formatters';
import { isPlaceholder, type GalleryItem } from '../media/types';
import { WindowButtons } from '../common/WindowButtons';
import { dragBarHandler } from '../common/windowDrag';
import { useViewerTransform, zoomLabel } from './transform';
import { formatTime, nextSpeed, SEEK_STEP_SECONDS, useViewerVideo, volumeIcon } from './videoSession';

function BarButton({ title, onClick, children, pressed }: { title: string; onClick: () => void; children: ReactNode; pressed?: boolean }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      aria-pressed={pressed}
      onClick={onClick}
      className={`inline-flex h-8 min-w-8 shrink-0 items-center justify-center gap-1 rounded-md px-1.5 text-xs text-white/80 hover:bg-white/15 hover:text-white ${
        pressed ? 'bg-white/15 text-white' : ''
      }`}
    >
      {children}
    </button>
  );
}

interface TitleBarProps {
  item: GalleryItem;
  win: AppWindow;
  infoOpen: boolean;
  onClose: () => void;
  onToggleInfo: () => void;
  onOpenComic?: () => void;
}

export function ViewerTitleBar({ item, win, infoOpen, onClose, onToggleInfo, onOpenComic }: TitleBarProps) {
  const comic = onOpenComic && (item.media_type === 'image' || item.media_type === 'video');
  return (
    <header
      className="flex h-11 shrink-0 items-center gap-2 border-b border-white/10 bg-black/80 pl-2 text-white select-none"
      onMouseDown={dragBarHandler(win)}
      data-viewer-title-bar=""
    >
      <button
        type="button"
        title="ギャラリーに戻る (Esc)"
        onClick={onClose}
        className="inline-flex h-8 items-center gap-1.5 rounded-md px-2 text-sm text-white/80 hover:bg-white/15 hover:text-white"
      >
        <ArrowLeft className="size-4" aria-hidden="true" />
        ギャラリー
      </button>
      <span className="min-w-0 flex-1 truncate text-center text-sm font-medium" data-viewer-file-name="">
        {isPlaceholder(item) ? '' : item.file_name}
      </span>
      {comic && (
        <button
          type="button"
          title="見開きコミックモードで読む"
          onClick={onOpenComic}
          className="inline-flex h-8 items-center gap-1.5 rounded-md px-2 text-sm text-white/80 hover:bg-white/15 hover:text-white"
        >
          <BookOpen className="size-4" aria-hidden="true" />
          コミックモード
        </button>
      )}
      <button
        type="button"
        title={item.has_metadata === 3 ? 'AIメタデータ・情報パネル切り替え (i)' : '情報パネル切り替え (i)'}
        aria-pressed={infoOpen}
        onClick={onToggleInfo}
        className={`inline-flex h-8 items-center gap-1.5 rounded-md px-2 text-sm hover:bg-white/15 ${infoOpen ? 'bg-white/15 text-white' : 'text-white/80'}`}
      >
        <Info className="size-4" aria-hidden="true" />
        情報
      </button>
      <WindowButtons win={win} />
    </header>
  );
}

function ZoomControls() {
  const { state, dispatch } = useViewerTransform();
  return (
    <div className="flex items-center gap-0.5" data-viewer-zoom="">
      <BarButton title="全体表示 (Fit)" pressed={state.fitMode === 'fit'} onClick={() => dispatch({ type: 'fit' })}>
        <Scan className="size-4" aria-hidden="true" />
      </BarButton>
      <BarButton title="原寸大 (1:1)" pressed={state.fitMode === 'actual'} onClick={() => dispatch({ type: 'actual' })}>
        <Maximize className="size-4" aria-hidden="true" />
      </BarButton>
      <BarButton title="縮小 (-)" onClick={() => dispatch({ type: 'zoomOut' })}>
        <Minus className="size-4" aria-hidden="true" />
      </BarButton>
      <span className="w-12 text-center font-mono text-xs text-white/80" data-viewer-zoom-label="">
        {zoomLabel(state)}
      </span>
      <BarButton title="拡大 (+)" onClick={() => dispatch({ type: 'zoomIn' })}>
        <Plus className="size-4" aria-hidden="true" />
      </BarButton>
    </div>
  );
}

function VideoProgress() {
  const { state, player } = useViewerVideo();
  return (
    <input
      type="range"
      aria-label="再生位置"
      min={0}
      max={state.duration || 0}
      step={0.01}
      value={Math.min(state.currentTime, state.duration || 0)}
      onChange={(event) => player.seek(Number(event.target.value))}
      className="h-1 w-full cursor-pointer accent-accent"
      data-viewer-progress=""
    />
  );
}

function VideoButtons() {
  const { state, player } = useViewerVideo();
  const icon = volumeIcon(state);
  const VolumeIcon = icon === 'muted' ? VolumeX : icon === 'low' ? Volume1 : Volume2;
  return (
    <div className="flex items-center gap-0.5" data-viewer-video-controls="">
      <BarButton title={state.isPlaying ? '一時停止 (Space)' : '再生 (Space)'} onClick={player.togglePlay}>
        {state.isPlaying ? <Pause className="size-4" aria-hidden="true" /> : <Play className="size-4" aria-hidden="true" />}
      </BarButton>
      <BarButton title="最初から再生" onClick={player.restart}>
        <SkipBack className="size-4" aria-hidden="true" />
      </BarButton>
      <span className="px-1 font-mono text-xs text-white/80" data-viewer-time="">
        {formatTime(state.currentTime)} / {formatTime(state.duration)}
      </span>
      <BarButton title={state.isMuted ? 'ミュート解除 (M)' : 'ミュート (M)'} onClick={player.toggleMute}>
        <VolumeIcon className="size-4" aria-hidden="true" />
      </BarButton>
      <input
        type="range"
        aria-label="音量"
        min={0}
        max={1}
        step={0.05}
        value={state.isMuted ? 0 : state.volume}
        onChange={(event) => player.setVolume(Number(event.target.value))}
        className="h-1 w-20 cursor-pointer accent-accent"
      />
      <BarButton title="5秒戻る (J)" onClick={() => player.seekRelative(-SEEK_STEP_SECONDS)}>
        <Undo2 className="size-4" aria-hidden="true" />
      </BarButton>
      <BarButton title="5秒進む (L)" onClick={() => player.seekRelative(SEEK_STEP_SECONDS)}>
        <Redo2 className="size-4" aria-hidden="true" />
      </BarButton>
    </div>
  );
}

function VideoModes() {
  const { state, player } = useViewerVideo();
  return (
    <div className="flex items-center gap-0.5">
      <BarButton title="再生速度" onClick={() => player.setPlaybackRate(nextSpeed(state.playbackRate))}>
        <span className="font-mono" data-viewer-speed="">
          {state.playbackRate}x
        </span>
      </BarButton>
      <BarButton title={state.isLooping ? 'ループ再生: オン' : 'ループ再生: オフ'} pressed={state.isLooping} onClick={player.toggleLoop}>
        <Repeat className="size-4" aria-hidden="true" />
      </BarButton>
    </div>
  );
}

interface FooterProps {
  item: GalleryItem;
  index: number;
  count: number;
  video: boolean;
  zoomable: boolean;
  onToggleFavorite?: () => void;
}

export function ViewerFooter({ item, index, count, video, zoomable, onToggleFavorite }: FooterProps) {
  const favourable = onToggleFavorite && !item.is_temp && !(typeof item.archive_entry === 'string');
  // A placeholder's zero size and aspect-made sizes wait for the details.
  const facts = !isPlaceholder(item);
  const resolution = facts ? formatResolution(item.width, item.height) : null;
  return (
    <footer className="flex shrink-0 flex-col gap-1 border-t border-white/10 bg-black/80 px-3 py-1.5 text-white" data-viewer-footer="">
      {video && <VideoProgress />}
      <div className="flex items-center gap-3">
        {favourable && (
          <BarButton title="お気に入り" pressed={item.is_favorite} onClick={onToggleFavorite}>
            <Star className={`size-4 ${item.is_favorite ? 'fill-yellow-400 text-yellow-400' : ''}`} aria-hidden="true" />
          </BarButton>
        )}
        {video ? (
          <VideoButtons />
        ) : (
          <div className="flex items-center gap-3 text-xs text-white/70">
            {resolution && <span data-viewer-resolution="">{resolution}</span>}
            {facts && <span data-viewer-file-size="">{formatFileSize(item.file_size)}</span>}
          </div>
        )}
        <div className="flex-1" />
        {zoomable && <ZoomControls />}
        {video && <VideoModes />}
        <span className="font-mono text-xs text-white/70" data-viewer-position="">
          {index + 1} / {count}
        </span>
      </div>
    </footer>
  );
}
