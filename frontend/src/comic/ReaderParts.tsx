// The reader's drawn pieces: its buttons, the folder menu, the key guide, and a spread of one or two pages.
import { useEffect, useRef, type ReactNode, type RefObject } from 'react';
import { useClosingPress } from '../common/closingPress';
import { holdingSource } from '../media/letGo';
import { buildMediaUrl } from '../media/mediaUrls';
import { useMediaBases } from '../media/useMediaBases';
import { subfolderLabel } from '../media/subfolders';
import type { GalleryItem } from '../media/types';
import { decodedPictures } from '../media/pictureRegistry';
import { ViewerPicture } from '../media/ViewerPicture';
import type { ComicSpread } from './spreads';

export function IconButton({ title, onClick, children }: { title: string; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      onClick={onClick}
      className="inline-flex size-8 items-center justify-center rounded hover:bg-white/15"
    >
      {children}
    </button>
  );
}

export function FooterButton({
  title,
  disabled,
  onClick,
  children,
}: {
  title: string;
  disabled?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      title={title}
      disabled={disabled}
      onClick={onClick}
      className="rounded px-2 py-1 hover:bg-white/15 disabled:opacity-40"
    >
      {children}
    </button>
  );
}

export function FolderMenu(props: {
  cycle: readonly (string | null)[];
  current: string | null;
  marks: (choice: string | null) => string | null;
  onChoose: (choice: string | null) => void;
  onDismiss: () => void;
  /** The menu with its button: a click anywhere else only closes the menu. */
  boundary: RefObject<HTMLElement | null>;
}) {
  const currentRef = useRef<HTMLButtonElement | null>(null);
  // A block body: scrollIntoView answers a Promise in some engines, which React would take for a clean-up.
  useEffect(() => {
    currentRef.current?.scrollIntoView?.({ block: 'center' });
  }, []);
  const { onDismiss, boundary } = props;
  // Taken before the page area turns a page or a bar's button acts, and the focus stays where it was.
  useClosingPress(true, (target) => boundary.current?.contains(target) ?? false, onDismiss);
  return (
    <div
      role="menu"
      className="absolute left-0 top-full z-20 mt-1 max-h-80 min-w-48 overflow-y-auto rounded border border-white/20 bg-neutral-900 py-1"
      onWheel={(e) => e.stopPropagation()}
    >
      {props.cycle.map((choice) => {
        const mark = props.marks(choice);
        return (
          <button
            key={choice ?? ''}
            ref={choice === props.current ? currentRef : undefined}
            type="button"
            role="menuitemradio"
            aria-checked={choice === props.current}
            className={`flex w-full items-center justify-between gap-3 px-3 py-1 text-left text-sm hover:bg-white/10 ${choice === props.current ? 'text-sky-300' : ''}`}
            onClick={() => props.onChoose(choice)}
          >
            <span>{subfolderLabel(choice)}</span>
            {mark && <span className="text-xs text-white/60">{mark}</span>}
          </button>
        );
      })}
    </div>
  );
}

const HELP_ROWS: [string, string][] = [
  ['次ページ (右綴じ)', '←, A, Space, ホイール下, 左クリック'],
  ['前ページ (右綴じ)', '→, D, Shift+Space, ホイール上, 右クリック'],
  ['最初 / 最後へジャンプ', 'Home (最初) / End (最後)'],
  ['現在のページに空ページを追加／解除（位置は自動保存）', 'O'],
  ['先頭と末尾を外表紙として結合（位置は自動保存）', 'なし → 見開き → 左右入替'],
  ['綴じ方向切替', 'R (右綴じ ⇄ 左綴じ)'],
  ['表示モード', '0 (自動), 1 (単ページ), 2 (見開き)'],
  ['ZIP内フォルダ切替', '↑, W (前へ) ｜ ↓, S (次へ)'],
  ['全画面切替', 'F, F11'],
  ['終了 / 戻る', 'Esc, Q, Backspace'],
];

export function ReaderHelp({ onClose }: { onClose: () => void }) {
  return (
    <div
      className="absolute inset-0 z-20 flex items-center justify-center bg-black/60"
      onClick={onClose}
      onWheel={(e) => e.stopPropagation()}
    >
      <div
        role="dialog"
        aria-label="コミックモード操作ガイド"
        className="max-w-lg rounded-lg bg-neutral-900 p-5 text-sm text-white"
        onClick={(e) => e.stopPropagation()}
      >
        <h2 className="mb-3 text-base font-semibold">コミックモード操作ガイド</h2>
        <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1">
          {HELP_ROWS.map(([label, keys]) => (
            <div key={label} className="contents">
              <dt className="text-white/70">{label}</dt>
              <dd>{keys}</dd>
            </div>
          ))}
        </dl>
        <p className="mt-3 text-xs text-white/60">
          ※無操作のまま2.5秒経過すると上下の操作バーが自動的に隠れます。画面の上端または下端にマウスを合わせると再表示されます。ヘルプ表示中は自動非表示が無効化されます。
        </p>
        <button type="button" className="mt-3 rounded bg-white/15 px-3 py-1" onClick={onClose}>
          閉じる
        </button>
      </div>
    </div>
  );
}

/** How the spread's pages are drawn. */
export interface PageDrawing {
  /** The spread is passed on the way to another: only its pages already decoded ahead are drawn. */
  passing: boolean;
  /** Told with a picture's URL once it is drawn or has failed. */
  onSettled: (url: string) => void;
}

export function SpreadView({
  spread,
  rightToLeft,
  inset,
  drawing,
}: {
  spread: ComicSpread | undefined;
  rightToLeft: boolean;
  inset: boolean;
  drawing: PageDrawing;
}) {
  if (!spread || spread.pages.length === 0) {
    return <div className="flex h-full items-center justify-center text-white/70">画像・動画がありません</div>;
  }
  if (spread.blankBefore) {
    const page = <PageView item={spread.pages[0].item as GalleryItem} align={rightToLeft ? 'end' : 'start'} drawing={drawing} />;
    const blank = <div aria-label="空ページ" role="img" className="h-full flex-1" />;
    return (
      <div className="flex h-full">
        {rightToLeft ? (
          <>
            {page}
            {blank}
          </>
        ) : (
          <>
            {blank}
            {page}
          </>
        )}
      </div>
    );
  }
  if (spread.pages.length === 1) {
    return (
      <div className={`flex h-full items-center justify-center ${inset ? 'p-1' : ''}`}>
        <PageView item={spread.pages[0].item as GalleryItem} align="center" drawing={drawing} />
      </div>
    );
  }
  const swap = rightToLeft !== (spread.outerCover && !spread.outerCoverSwapped);
  const [first, second] = spread.pages;
  const left = swap ? second : first;
  const right = swap ? first : second;
  return (
    <div className="flex h-full" data-testid="comic-double">
      <PageView item={left.item as GalleryItem} align="end" drawing={drawing} />
      <PageView item={right.item as GalleryItem} align="start" drawing={drawing} />
    </div>
  );
}

const releasingVideo = holdingSource<HTMLVideoElement>();

const JUSTIFY = { start: 'justify-start', end: 'justify-end', center: 'justify-center' } as const;
const OBJECT_POSITION = { start: 'object-left', end: 'object-right', center: 'object-center' } as const;

/**
 * One page, scaled to fit its half, small pictures enlarged too; `align` pushes it toward the middle of a
 * pair. A failure's message stands in the middle of its half, apart from the other page's.
 */
function PageView({ item, align, drawing }: { item: GalleryItem; align: 'start' | 'end' | 'center'; drawing: PageDrawing }) {
  // A restarted back end serves under other bases: a page that failed meanwhile loads under the new ones.
  useMediaBases();
  const url = buildMediaUrl(item);
  const box = `relative flex h-full min-w-0 flex-1 items-center ${JUSTIFY[align]} [&>[data-viewer-error]]:mx-auto [&>[data-viewer-error]]:px-4`;
  const fit = `h-full w-full object-contain ${OBJECT_POSITION[align]}`;
  // A picture decoded ahead costs nothing to draw; any other page of a passing spread waits.
  if (drawing.passing && url && !(item.media_type !== 'video' && decodedPictures.isReady(url))) {
    return <div className={box} data-comic-page="passing" />;
  }
  if (!url) {
    return (
      <div className={box}>
        <span className="text-sm text-white/70">{`${item.file_name} を読み込み中...`}</span>
      </div>
    );
  }
  if (item.media_type === 'video') {
    return (
      <div className={box}>
        <video ref={releasingVideo} src={url} autoPlay loop muted playsInline className={fit} />
      </div>
    );
  }
  return (
    <div className={box} onClick={(event) => (event.target as Element).closest('button') && event.stopPropagation()}>
      <ViewerPicture url={url} fileName={item.file_name} className={fit} onSettled={() => drawing.onSettled(url)} />
    </div>
  );
}
