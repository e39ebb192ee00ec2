// The reader's two bars: the header with the way back, the title, the folder choice, the page field and
// the window buttons; the footer with the slider and the turning buttons in reading order around the
// direction, blank page, outer cover and view mode controls. Both fade out in place when hidden.
import { BookOpen, HelpCircle, Maximize, Minimize, Square, X } from 'lucide-react';
import { useRef, type ReactNode } from 'react';
import { subfolderLabel } from '../media/subfolders';
import { coverButtonText, sliderEndLabels } from './readerModel';
import { FolderMenu, FooterButton, IconButton } from './ReaderParts';
import type { ComicSpread, OuterCoverMode, ViewMode } from './spreads';

/** A bar over the pages: it keeps the wheel to itself, and tells when the pointer comes and goes. */
export function ReaderBar(props: { shown: boolean; className: string; onPointerOver: (over: boolean) => void; children: ReactNode }) {
  return (
    <div
      className={`absolute inset-x-0 z-10 bg-black/70 text-white transition-opacity duration-300 ${props.shown ? 'opacity-100' : 'opacity-0'} ${props.className}`}
      onMouseEnter={() => props.onPointerOver(true)}
      onMouseLeave={() => props.onPointerOver(false)}
      onWheel={(event) => event.stopPropagation()}
    >
      {props.children}
    </div>
  );
}

/** The folder button of an archive and its menu, the current folder marked, each with its progress. */
export function FolderChoice(props: {
  folder: string | null;
  cycle: readonly (string | null)[];
  marks: (choice: string | null) => string | null;
  open: boolean;
  onToggle: () => void;
  onChoose: (choice: string | null) => void;
  onDismiss: () => void;
}) {
  const boundary = useRef<HTMLDivElement | null>(null);
  return (
    <div ref={boundary} className="relative">
      <button
        type="button"
        className="rounded px-2 py-1 text-sm hover:bg-white/15"
        title="ZIP内フォルダ切替 (↑ / ↓)"
        onClick={props.onToggle}
      >
        {subfolderLabel(props.folder)}
      </button>
      {props.open && (
        <FolderMenu
          cycle={props.cycle}
          current={props.folder}
          marks={props.marks}
          onChoose={props.onChoose}
          onDismiss={props.onDismiss}
          boundary={boundary}
        />
      )}
    </div>
  );
}

export function ReaderHeader(props: {
  title: string;
  folderChoice: ReactNode;
  pageField: string;
  isFullscreen: boolean;
  isMaximized: boolean;
  onToggleHelp: () => void;
  onToggleFullscreen: () => void;
  onToggleMaximize: () => void;
  onClose: () => void;
}) {
  const { isFullscreen } = props;
  return (
    <>
      <button
        type="button"
        className="rounded px-2 py-1 text-sm hover:bg-white/15"
        title="ギャラリーに戻る (Esc / Q)"
        onClick={props.onClose}
      >
        ギャラリー
      </button>
      <BookOpen className="size-4 shrink-0" aria-hidden="true" />
      <span className="truncate text-sm font-semibold">{props.title}</span>
      {props.folderChoice}
      <span className="ml-auto text-sm tabular-nums" data-testid="comic-page-field">
        {props.pageField}
      </span>
      <IconButton title="操作ショートカット一覧 (? / H)" onClick={props.onToggleHelp}>
        <HelpCircle className="size-4" />
      </IconButton>
      <IconButton title={isFullscreen ? '全画面を解除 (F / F11)' : '全画面 (F / F11)'} onClick={props.onToggleFullscreen}>
        {isFullscreen ? <Minimize className="size-4" /> : <Maximize className="size-4" />}
      </IconButton>
      <IconButton
        title={props.isMaximized && !isFullscreen ? 'ウィンドウの最大化を解除' : 'ウィンドウを最大化'}
        onClick={props.onToggleMaximize}
      >
        <Square className="size-4" />
      </IconButton>
      <IconButton title="閉じる (Esc)" onClick={props.onClose}>
        <X className="size-4" />
      </IconButton>
    </>
  );
}

const VIEW_MODES = [
  ['auto', '自動', '自動'],
  ['single', '単ページ', '単ページ固定 (1)'],
  ['double', '見開き', '常に見開き (2)'],
] as const;

export function ReaderFooter(props: {
  spreads: readonly ComicSpread[];
  current: number;
  rightToLeft: boolean;
  onSlide: (spread: number) => void;
  onFirst: () => void;
  onLast: () => void;
  onNext: () => void;
  onPrev: () => void;
  onToggleDirection: () => void;
  blank: { allowed: boolean; present: boolean; stored: number; onToggle: () => void };
  cover: { allowed: boolean; mode: OuterCoverMode; onToggle: () => void };
  statusText: string | null;
  viewMode: ViewMode;
  onViewMode: (mode: ViewMode) => void;
}) {
  const { spreads, current, rightToLeft, blank, cover } = props;
  const atFirst = current <= 0;
  const atLast = current >= spreads.length - 1;
  const [lowLabel, highLabel] = sliderEndLabels(spreads, rightToLeft);
  const first = (
    <FooterButton title="最初のページへ (Home)" disabled={atFirst} onClick={props.onFirst}>
      最初
    </FooterButton>
  );
  const last = (
    <FooterButton title="最後のページへ (End)" disabled={atLast} onClick={props.onLast}>
      最後
    </FooterButton>
  );
  return (
    <>
      <div className="flex items-center gap-2 text-xs" dir={rightToLeft ? 'rtl' : 'ltr'}>
        <span dir="ltr">{rightToLeft ? highLabel : lowLabel}</span>
        <input
          type="range"
          aria-label="見開き"
          className="flex-1"
          min={0}
          max={Math.max(0, spreads.length - 1)}
          value={current}
          onChange={(event) => props.onSlide(Number(event.target.value))}
        />
        <span dir="ltr">{rightToLeft ? lowLabel : highLabel}</span>
      </div>
      <div className="mt-1 flex flex-wrap items-center justify-center gap-1 text-sm">
        {rightToLeft ? (
          <>
            {last}
            <FooterButton title="次へ (← / A / Space)" disabled={atLast} onClick={props.onNext}>
              次へ
            </FooterButton>
          </>
        ) : (
          <>
            {first}
            <FooterButton title="前へ (← / A)" disabled={atFirst} onClick={props.onPrev}>
              前へ
            </FooterButton>
          </>
        )}
        <FooterButton title="綴じ方向切替 (R)" onClick={props.onToggleDirection}>
          {rightToLeft ? '📖 右綴じ' : '📖 左綴じ'}
        </FooterButton>
        <FooterButton
          title={
            blank.allowed
              ? `現在の見開きの先頭ページに空ページを追加／解除 (O)・保存済み ${blank.stored}箇所`
              : '読み込み中・単ページ表示・横長ページ・外表紙では空ページを追加できません'
          }
          disabled={!blank.allowed}
          onClick={blank.onToggle}
        >
          {blank.present ? '空ページを解除' : '空ページを追加'}
        </FooterButton>
        <FooterButton
          title="外表紙を切替：なし → 0ページ見開き → 左右入替 → なし（作品・フォルダごとに保存）"
          disabled={!cover.allowed}
          onClick={cover.onToggle}
        >
          {coverButtonText(cover.mode)}
        </FooterButton>
        {props.statusText && <span className="text-amber-300">{props.statusText}</span>}
        <span className="inline-flex overflow-hidden rounded border border-white/20">
          {VIEW_MODES.map(([mode, label, title]) => (
            <button
              key={mode}
              type="button"
              title={title}
              aria-pressed={props.viewMode === mode}
              className={`px-2 py-1 ${props.viewMode === mode ? 'bg-white/25 font-semibold' : 'hover:bg-white/10'}`}
              onClick={() => props.onViewMode(mode)}
            >
              {label}
            </button>
          ))}
        </span>
        {rightToLeft ? (
          <>
            <FooterButton title="前へ (→ / D)" disabled={atFirst} onClick={props.onPrev}>
              前へ
            </FooterButton>
            {first}
          </>
        ) : (
          <>
            <FooterButton title="次へ (→ / D / Space)" disabled={atLast} onClick={props.onNext}>
              次へ
            </FooterButton>
            {last}
          </>
        )}
      </div>
    </>
  );
}
