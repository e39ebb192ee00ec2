// The comic reader over the whole window: spreads of the current folder's pages, read either way, with
// blank pages and the outer cover stored per history key, the reading position of archives saved 400 ms
// after the last change, bars and pointer that hide while reading, and full screen by default.
import { BookOpen, HelpCircle, Maximize, Minimize, Square, X } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { isTextField } from '../common/inputGuard';
import { useLatest } from '../common/useLatest';
import { useModalLayer } from '../common/useModalLayer';
import { getReadingHistory, saveComicPageOffsets, saveReadingHistory } from '../media/archiveClient';
import { subfolderLabel, type ReadingHistoryMap } from '../media/subfolders';
import type { InvokeFn } from '../media/types';
import type { ComicArchiveLink } from './archiveReopen';
import { pageAfterReopen } from './archiveReopen';
import type { ReaderWindow } from './fullscreen';
import { comicPictures } from './pictureRegistry';
import { SpreadPreloader } from './preload';
import { FolderMenu, FooterButton, IconButton, ReaderHelp, SpreadView } from './ReaderParts';
import {
  canToggleBlank,
  coverButtonText,
  DelayedSave,
  folderProgressMark,
  isComicPage,
  keepsDefaultAction,
  nextCoverMode,
  pageAfterCoverChange,
  pageAfterLoad,
  pageFieldOf,
  pagesInFolder,
  readerFoldersOf,
  readerKeyAction,
  readingPositionsOf,
  sliderEndLabels,
  startPageOf,
  stepFolder,
  type ComicSession,
  type ReaderAction,
  type ReadingDirection,
} from './readerModel';
import {
  blankPageKeys,
  buildSpreads,
  defaultSpreadOffset,
  historyKeyOf,
  outerCoverModeOf,
  pageKeyOf,
  runAfterPendingSave,
  spreadIndexOfPage,
  waitForPendingSave,
  type ComicSpread,
  type ComicSpreadOffset,
  type ViewMode,
} from './spreads';
import { clickStep, offsetStatusText, otherDirection, storedOffsetsOf, toggledBlankKeys, wheelCounts, wheelStep } from './screenModel';
import { useArchiveReopen } from './useArchiveReopen';
import { useReaderBars } from './useReaderBars';
import { useReaderWindow } from './useReaderWindow';

export interface ComicReaderProps {
  session: ComicSession;
  invoke: InvokeFn;
  historyMap: ReadingHistoryMap;
  /** Present when the folder choice is held outside the reader. */
  folder?: { selected: string | null; choose: (folder: string | null) => void };
  /** Told of every folder the reader chooses by itself (an archive opened directly). */
  onFolderChosen?: (folder: string | null) => void;
  onClose: () => void;
  onReadingHistoryUpdated: () => void;
  window: ReaderWindow;
  /** Subscribes to the window's resizes; the reader re-reads its state then. */
  onResized?: (handler: () => void) => () => void;
  /** The archive the pages come from, read again when its file changes. */
  archive?: ComicArchiveLink;
}

function initialOffsets(session: ComicSession): ComicSpreadOffset {
  return { ...defaultSpreadOffset(), blank_before_first: session.initialSpreadOffset === 1 };
}

function isChoiceField(target: EventTarget | null): boolean {
  return isTextField(target) || target instanceof HTMLSelectElement;
}

export function ComicReader(props: ComicReaderProps) {
  const { session, invoke } = props;
  const pagesArea = useRef<HTMLDivElement | null>(null);
  const folderBoundary = useRef<HTMLDivElement | null>(null);
  // Called once this render's values below exist: the hook keeps the latest of them.
  const { items, version } = useArchiveReopen(session.items, props.archive, pagesArea, {
    reopened: (next) => {
      const nextPages = next.filter(isComicPage);
      setCurrentPage(pageAfterReopen(pages, currentPage, session.isArchive ? pagesInFolder(nextPages, folder) : nextPages));
    },
    close: () => void close(),
  });
  const allPages = useMemo(() => items.filter(isComicPage), [items]);
  const folders = useMemo(() => readerFoldersOf(session, allPages), [session, allPages]);
  const [ownFolder, setOwnFolder] = useState<string | null>(session.initialSubfolder);
  const folder = props.folder ? props.folder.selected : ownFolder;
  const pages = useMemo(() => (session.isArchive ? pagesInFolder(allPages, folder) : allPages), [session.isArchive, allPages, folder]);
  const [viewMode, setViewMode] = useState<ViewMode>('auto');
  const [direction, setDirection] = useState<ReadingDirection>(session.initialReadingDirection ?? 'right_to_left');
  const [offsets, setOffsets] = useState<ComicSpreadOffset>(() => initialOffsets(session));
  const [loaded, setLoaded] = useState(false);
  const [loadFailed, setLoadFailed] = useState(false);
  const [saveFailed, setSaveFailed] = useState(false);
  const [currentPage, setCurrentPage] = useState(session.initialPage ?? 0);
  const [showHelp, setShowHelp] = useState(false);
  const [folderMenu, setFolderMenu] = useState(false);
  const rightToLeft = direction === 'right_to_left';
  const historyKey = historyKeyOf(session.path, folder);

  const counters = useRef({ load: 0, save: 0, navigation: 0, firstLoad: true, lastWheel: -Infinity });
  const layer = useRef<HTMLDivElement>(null);
  useModalLayer(layer);
  const pagesRef = useLatest(pages);

  const blankKeys = useMemo(() => {
    try {
      return blankPageKeys(offsets, pages);
    } catch {
      return [];
    }
  }, [offsets, pages]);
  const coverMode = outerCoverModeOf(offsets);
  const spreads = useMemo(() => buildSpreads(pages, viewMode, blankKeys, coverMode), [pages, viewMode, blankKeys, coverMode]);
  const current = spreads.length > 0 ? spreadIndexOfPage(spreads, currentPage) : 0;
  const spread: ComicSpread | undefined = spreads[current];

  // ---- Bars, pointer and full screen
  const { isFullscreen, isMaximized, toggleFullscreen, toggleMaximize, close } = useReaderWindow(
    props.window,
    props.onResized,
    props.onClose,
  );
  const { barsShown, setHovering, showBars, pointerHidden, onPointerMove } = useReaderBars(isFullscreen, folderMenu || showHelp);

  // ---- Preloading
  const [preloader] = useState(() => new SpreadPreloader(comicPictures));
  useEffect(() => {
    preloader.preloadAroundSpread(spreads, current, 3);
  }, [preloader, spreads, current]);
  useEffect(() => () => preloader.preloadAroundSpread([], 0, 0), [preloader]);

  // ---- Loading the stored state of the key
  useEffect(() => {
    const c = counters.current;
    const load = ++c.load;
    const navigation = c.navigation;
    setLoaded(false);
    setLoadFailed(false);
    setSaveFailed(false);
    let alive = true;
    void (async () => {
      await waitForPendingSave(historyKey);
      try {
        const record = await getReadingHistory(invoke, historyKey, true);
        if (!alive || load !== c.load) return;
        const stored = record?.spread_offset ?? initialOffsets(session);
        blankPageKeys(stored, pagesRef.current);
        setOffsets(stored);
        if (session.isArchive) {
          if (record?.reading_direction === 'left_to_right' || record?.reading_direction === 'right_to_left')
            setDirection(record.reading_direction);
          const page = pageAfterLoad({
            record,
            initialPage: session.initialPage,
            firstLoad: c.firstLoad,
            navigatedSinceStart: c.navigation !== navigation,
          });
          if (page !== null) setCurrentPage(page);
        }
        c.firstLoad = false;
        setLoaded(true);
      } catch {
        if (alive && load === c.load) setLoadFailed(true);
      }
    })();
    return () => {
      alive = false;
    };
    // The session's other fields are fixed for the reader's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [historyKey, session.isArchive, session.initialSpreadOffset, invoke]);

  // ---- Saving the reading position
  const [delayed] = useState(() => new DelayedSave());
  useEffect(() => () => delayed.cancel(), [delayed]);
  const onUpdated = useLatest(props.onReadingHistoryUpdated);
  useEffect(() => {
    if (!session.isArchive || !loaded || !spread || spread.outerCover || pages.length === 0) return;
    const positions = readingPositionsOf({ path: session.path, subfolder: folder, pages, allPages, spreads, current, direction });
    delayed.schedule(() => {
      void (async () => {
        for (const position of positions) await saveReadingHistory(invoke, position);
        onUpdated.current();
      })();
    });
  }, [session.isArchive, session.path, loaded, spread, spreads, current, folder, direction, pages, allPages, invoke, delayed, onUpdated]);

  // ---- Navigation
  const goTo = useCallback(
    (n: number) => {
      const target = spreads[Math.max(0, Math.min(n, spreads.length - 1))];
      if (!target) return;
      counters.current.navigation += 1;
      setCurrentPage(target.outerCover ? -1 : target.pages[0].index);
    },
    [spreads],
  );
  const next = () => goTo(current + 1);
  const prev = () => goTo(current - 1);

  const saveOffsets = (nextOffsets: ComicSpreadOffset) => {
    setOffsets(nextOffsets);
    const c = counters.current;
    const save = ++c.save;
    const load = c.load;
    const key = historyKey;
    runAfterPendingSave(key, () => saveComicPageOffsets(invoke, key, nextOffsets)).then(
      () => {
        if (save === c.save && load === c.load) setSaveFailed(false);
        onUpdated.current();
      },
      () => {
        if (save === c.save && load === c.load) setSaveFailed(true);
      },
    );
    showBars();
  };

  const blankAllowed = canToggleBlank(loaded, viewMode, spread);
  const coverAllowed = loaded && pages.length >= 2;
  const firstPageKey = spread && !spread.outerCover && spread.pages[0] ? pageKeyOf(spread.pages[0].item) : null;
  const hasBlank = firstPageKey !== null && blankKeys.includes(firstPageKey);
  const toggleBlank = () => {
    if (!blankAllowed || !spread || firstPageKey === null) return;
    setCurrentPage(spread.pages[0].index);
    saveOffsets({ ...offsets, blank_before: toggledBlankKeys(blankKeys, firstPageKey), blank_before_first: false });
  };
  const toggleCover = () => {
    if (!coverAllowed) return;
    const nextMode = nextCoverMode(coverMode);
    counters.current.navigation += 1;
    setCurrentPage(pageAfterCoverChange(currentPage, nextMode, viewMode));
    saveOffsets({ ...offsets, outer_cover: nextMode !== 'none', outer_cover_swapped: nextMode === 'swapped' });
  };

  const dismissFolderMenu = useCallback(() => setFolderMenu(false), []);
  const chooseFolder = (choice: string | null) => {
    setFolderMenu(false);
    if (choice === folder) return;
    counters.current.load += 1;
    setLoaded(false);
    const record = props.historyMap.get(historyKeyOf(session.path, choice));
    setCurrentPage(startPageOf(record));
    setOffsets(storedOffsetsOf(record));
    setLoadFailed(false);
    setSaveFailed(false);
    showBars();
    if (props.folder) props.folder.choose(choice);
    else {
      setOwnFolder(choice);
      props.onFolderChosen?.(choice);
    }
  };

  // ---- Keys and wheel
  const act = (action: ReaderAction, event: KeyboardEvent) => {
    if (action === 'folder-prev' || action === 'folder-next') {
      const step = showHelp ? null : stepFolder(folders.cycle, folder, action === 'folder-prev' ? -1 : 1);
      if (!step) return;
      event.preventDefault();
      chooseFolder(step.folder);
      return;
    }
    const run: Record<Exclude<ReaderAction, 'folder-prev' | 'folder-next'>, () => void> = {
      // Each layer closes before the one beneath it: the help, the folder menu, then the reader.
      escape: () => (showHelp ? setShowHelp(false) : folderMenu ? setFolderMenu(false) : void close()),
      close: () => void close(),
      'toggle-help': () => setShowHelp((shown) => !shown),
      first: () => (goTo(0), showBars()),
      last: () => (goTo(spreads.length - 1), showBars()),
      next,
      prev,
      'toggle-blank': toggleBlank,
      'toggle-direction': () => (setDirection(otherDirection), showBars()),
      'mode-auto': () => (setViewMode('auto'), showBars()),
      'mode-single': () => (setViewMode('single'), showBars()),
      'mode-double': () => (setViewMode('double'), showBars()),
      'toggle-fullscreen': () => (void toggleFullscreen(), showBars()),
    };
    if (!keepsDefaultAction(action)) event.preventDefault();
    run[action]();
  };
  const keys = useLatest({ act, rightToLeft });
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (isChoiceField(event.target)) return;
      const action = readerKeyAction(event.key, event.shiftKey, keys.current.rightToLeft);
      if (action) keys.current.act(action, event);
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [keys]);

  const onWheel = (event: React.WheelEvent) => {
    const now = event.timeStamp;
    if (!wheelCounts(now, counters.current.lastWheel)) return;
    counters.current.lastWheel = now;
    const step = wheelStep(event.deltaY);
    if (step === 'next') next();
    else if (step === 'prev') prev();
  };
  const onPageClick = (event: React.MouseEvent<HTMLDivElement>) => {
    if (showHelp) return;
    if (clickStep(event.clientX, event.currentTarget.getBoundingClientRect(), rightToLeft) === 'next') next();
    else prev();
  };

  const barProps = {
    onMouseEnter: () => setHovering(true),
    onMouseLeave: () => (setHovering(false), showBars()),
    onWheel: (event: React.WheelEvent) => event.stopPropagation(),
  };
  const barClass = `absolute inset-x-0 z-10 bg-black/70 text-white transition-opacity duration-300 ${barsShown ? 'opacity-100' : 'opacity-0'}`;
  const atFirst = current <= 0;
  const atLast = current >= spreads.length - 1;
  const [lowLabel, highLabel] = sliderEndLabels(spreads, rightToLeft);
  const statusText = offsetStatusText(loadFailed, saveFailed);
  const hasFolderChoice = session.isArchive && (folders.folders.length > 0 || folders.hasRoot);
  const firstLast = (which: 'first' | 'last') =>
    which === 'first' ? (
      <FooterButton title="最初のページへ (Home)" disabled={atFirst} onClick={() => (goTo(0), showBars())}>
        最初
      </FooterButton>
    ) : (
      <FooterButton title="最後のページへ (End)" disabled={atLast} onClick={() => (goTo(spreads.length - 1), showBars())}>
        最後
      </FooterButton>
    );

  return (
    <div
      ref={layer}
      data-testid="comic-reader"
      className={`fixed inset-0 z-50 bg-black select-none ${pointerHidden ? 'cursor-none' : ''}`}
      onMouseMove={onPointerMove}
      onWheel={onWheel}
    >
      <div ref={pagesArea} className="absolute inset-0" onClick={onPageClick} data-testid="comic-pages">
        <SpreadView key={version} spread={spread} rightToLeft={rightToLeft} inset={!isFullscreen} />
      </div>

      <div className={`${barClass} top-0 flex items-center gap-2 px-3 py-2`} {...barProps}>
        <button
          type="button"
          className="rounded px-2 py-1 text-sm hover:bg-white/15"
          title="ギャラリーに戻る (Esc / Q)"
          onClick={() => void close()}
        >
          ギャラリー
        </button>
        <BookOpen className="size-4 shrink-0" aria-hidden="true" />
        <span className="truncate text-sm font-semibold">{session.title}</span>
        {hasFolderChoice && (
          <div ref={folderBoundary} className="relative">
            <button
              type="button"
              className="rounded px-2 py-1 text-sm hover:bg-white/15"
              title="ZIP内フォルダ切替 (↑ / ↓)"
              onClick={() => setFolderMenu((open) => !open)}
            >
              {subfolderLabel(folder)}
            </button>
            {folderMenu && (
              <FolderMenu
                cycle={folders.cycle}
                current={folder}
                marks={(choice) =>
                  folderProgressMark(
                    props.historyMap.get(choice === null ? session.path : historyKeyOf(session.path, choice)),
                    choice === null,
                  )
                }
                onChoose={chooseFolder}
                onDismiss={dismissFolderMenu}
                boundary={folderBoundary}
              />
            )}
          </div>
        )}
        <span className="ml-auto text-sm tabular-nums" data-testid="comic-page-field">
          {pageFieldOf(spreads, current, pages.length, rightToLeft)}
        </span>
        <IconButton title="操作ショートカット一覧 (? / H)" onClick={() => setShowHelp((s) => !s)}>
          <HelpCircle className="size-4" />
        </IconButton>
        <IconButton
          title={isFullscreen ? '全画面を解除 (F / F11)' : '全画面 (F / F11)'}
          onClick={() => (void toggleFullscreen(), showBars())}
        >
          {isFullscreen ? <Minimize className="size-4" /> : <Maximize className="size-4" />}
        </IconButton>
        <IconButton
          title={isMaximized && !isFullscreen ? 'ウィンドウの最大化を解除' : 'ウィンドウを最大化'}
          onClick={() => void toggleMaximize()}
        >
          <Square className="size-4" />
        </IconButton>
        <IconButton title="閉じる (Esc)" onClick={() => void close()}>
          <X className="size-4" />
        </IconButton>
      </div>

      <div className={`${barClass} bottom-0 px-3 py-2`} {...barProps}>
        <div className="flex items-center gap-2 text-xs" dir={rightToLeft ? 'rtl' : 'ltr'}>
          <span dir="ltr">{rightToLeft ? highLabel : lowLabel}</span>
          <input
            type="range"
            aria-label="見開き"
            className="flex-1"
            min={0}
            max={Math.max(0, spreads.length - 1)}
            value={current}
            onChange={(event) => goTo(Number(event.target.value))}
          />
          <span dir="ltr">{rightToLeft ? lowLabel : highLabel}</span>
        </div>
        <div className="mt-1 flex flex-wrap items-center justify-center gap-1 text-sm">
          {rightToLeft ? (
            <>
              {firstLast('last')}
              <FooterButton title="次へ (← / A / Space)" disabled={atLast} onClick={next}>
                次へ
              </FooterButton>
            </>
          ) : (
            <>
              {firstLast('first')}
              <FooterButton title="前へ (← / A)" disabled={atFirst} onClick={prev}>
                前へ
              </FooterButton>
            </>
          )}
          <FooterButton title="綴じ方向切替 (R)" onClick={() => (setDirection(otherDirection(direction)), showBars())}>
            {rightToLeft ? '📖 右綴じ' : '📖 左綴じ'}
          </FooterButton>
          <FooterButton
            title={
              blankAllowed
                ? `現在の見開きの先頭ページに空ページを追加／解除 (O)・保存済み ${blankKeys.length}箇所`
                : '読み込み中・単ページ表示・横長ページ・外表紙では空ページを追加できません'
            }
            disabled={!blankAllowed}
            onClick={toggleBlank}
          >
            {hasBlank ? '空ページを解除' : '空ページを追加'}
          </FooterButton>
          <FooterButton
            title="外表紙を切替：なし → 0ページ見開き → 左右入替 → なし（作品・フォルダごとに保存）"
            disabled={!coverAllowed}
            onClick={toggleCover}
          >
            {coverButtonText(coverMode)}
          </FooterButton>
          {statusText && <span className="text-amber-300">{statusText}</span>}
          <span className="inline-flex overflow-hidden rounded border border-white/20">
            {(
              [
                ['auto', '自動', '自動'],
                ['single', '単ページ', '単ページ固定 (1)'],
                ['double', '見開き', '常に見開き (2)'],
              ] as const
            ).map(([mode, label, title]) => (
              <button
                key={mode}
                type="button"
                title={title}
                aria-pressed={viewMode === mode}
                className={`px-2 py-1 ${viewMode === mode ? 'bg-white/25 font-semibold' : 'hover:bg-white/10'}`}
                onClick={() => (setViewMode(mode), showBars())}
              >
                {label}
              </button>
            ))}
          </span>
          {rightToLeft ? (
            <>
              <FooterButton title="前へ (→ / D)" disabled={atFirst} onClick={prev}>
                前へ
              </FooterButton>
              {firstLast('first')}
            </>
          ) : (
            <>
              <FooterButton title="次へ (→ / D / Space)" disabled={atLast} onClick={next}>
                次へ
              </FooterButton>
              {firstLast('last')}
            </>
          )}
        </div>
      </div>

      {showHelp && <ReaderHelp onClose={() => (setShowHelp(false), showBars())} />}
    </div>
  );
}
