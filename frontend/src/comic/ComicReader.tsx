// The comic reader over the whole window: spreads of the current folder's pages, read either way, with
// blank pages and the outer cover stored per history key, the reading position of archives saved 400 ms
// after the last change, bars and pointer that hide while reading, and full screen by default.
import { useCallback, useMemo, useRef, useState } from 'react';
import { useModalLayer } from '../common/useModalLayer';
import type { ReadingHistoryMap } from '../media/subfolders';
import type { InvokeFn } from '../media/types';
import type { ComicArchiveLink } from './archiveReopen';
import type { ReaderWindow } from './fullscreen';
import { FolderChoice, ReaderBar, ReaderFooter, ReaderHeader } from './ReaderBars';
import { ReaderHelp, SpreadView } from './ReaderParts';
import {
  canToggleBlank,
  folderProgressMark,
  nextCoverMode,
  pageAfterCoverChange,
  pageAfterLoad,
  pageFieldOf,
  startPageOf,
  stepFolder,
  type ComicSession,
  type ReadingDirection,
} from './readerModel';
import { buildSpreads, historyKeyOf, pageKeyOf, spreadIndexOfPage, type ComicSpread, type ViewMode } from './spreads';
import { offsetStatusText, otherDirection, toggledBlankKeys } from './screenModel';
import { useReaderBars } from './useReaderBars';
import { useReaderKeys } from './useReaderKeys';
import { useReaderPages } from './useReaderPages';
import { useReaderWindow } from './useReaderWindow';
import { useReadingPositionSave } from './useReadingPositionSave';
import { useSpreadOffsets, type LoadedRecord } from './useSpreadOffsets';
import { useSpreadPreloading } from './useSpreadPreloading';
import { useSpreadTurning } from './useSpreadTurning';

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

export function ComicReader(props: ComicReaderProps) {
  const { session, invoke } = props;
  const pagesArea = useRef<HTMLDivElement | null>(null);
  const layer = useRef<HTMLDivElement>(null);
  useModalLayer(layer);
  const { isFullscreen, isMaximized, toggleFullscreen, toggleMaximize, close } = useReaderWindow(
    props.window,
    props.onResized,
    props.onClose,
  );

  const [ownFolder, setOwnFolder] = useState<string | null>(session.initialSubfolder);
  const folder = props.folder ? props.folder.selected : ownFolder;
  const [currentPage, setCurrentPage] = useState(session.initialPage ?? 0);
  const { allPages, folders, pages, version } = useReaderPages(session, props.archive, pagesArea, folder, {
    currentPage,
    setCurrentPage,
    close: () => void close(),
  });
  const [viewMode, setViewMode] = useState<ViewMode>('auto');
  const [direction, setDirection] = useState<ReadingDirection>(session.initialReadingDirection ?? 'right_to_left');
  const [showHelp, setShowHelp] = useState(false);
  const [folderMenu, setFolderMenu] = useState(false);
  const rightToLeft = direction === 'right_to_left';
  const historyKey = historyKeyOf(session.path, folder);
  // The user's turns, counted so that a stored page answered later does not move the reader.
  const navigation = useRef(0);

  const { barsShown, setHovering, showBars, pointerHidden, onPointerMove } = useReaderBars(isFullscreen, folderMenu || showHelp);

  // Other lists keep the start page and direction they were opened with.
  const takeStoredPlace = ({ record, firstLoad, navigatedSinceStart }: LoadedRecord) => {
    if (!session.isArchive) return;
    if (record?.reading_direction === 'left_to_right' || record?.reading_direction === 'right_to_left')
      setDirection(record.reading_direction);
    const page = pageAfterLoad({ record, initialPage: session.initialPage, firstLoad, navigatedSinceStart });
    if (page !== null) setCurrentPage(page);
  };
  const offsets = useSpreadOffsets({
    invoke,
    session,
    historyKey,
    pages,
    navigation,
    onLoaded: takeStoredPlace,
    onSaved: props.onReadingHistoryUpdated,
  });
  const { blankKeys, coverMode, loaded } = offsets;
  const spreads = useMemo(() => buildSpreads(pages, viewMode, blankKeys, coverMode), [pages, viewMode, blankKeys, coverMode]);
  const current = spreads.length > 0 ? spreadIndexOfPage(spreads, currentPage) : 0;
  const spread: ComicSpread | undefined = spreads[current];

  useReadingPositionSave({
    invoke,
    session,
    loaded,
    spreads,
    current,
    folder,
    direction,
    pages,
    allPages,
    onSaved: props.onReadingHistoryUpdated,
  });
  const turn = useSpreadTurning({ spreads, current, setCurrentPage, navigation, rightToLeft, showHelp, root: layer });
  const preloading = useSpreadPreloading(spreads, current, turn.resting);
  // A close drops the turns still pending: taken meanwhile, each would load its spread first.
  const closeReader = () => {
    turn.drop();
    preloading.whileClosing(close());
  };

  const blankAllowed = canToggleBlank(loaded, viewMode, spread);
  const coverAllowed = loaded && pages.length >= 2;
  const firstPageKey = spread && !spread.outerCover && spread.pages[0] ? pageKeyOf(spread.pages[0].item) : null;
  const toggleBlank = () => {
    if (!blankAllowed || !spread || firstPageKey === null) return;
    setCurrentPage(spread.pages[0].index);
    offsets.saveOffsets({ ...offsets.offsets, blank_before: toggledBlankKeys(blankKeys, firstPageKey), blank_before_first: false });
    showBars();
  };
  const toggleCover = () => {
    if (!coverAllowed) return;
    const nextMode = nextCoverMode(coverMode);
    navigation.current += 1;
    setCurrentPage(pageAfterCoverChange(currentPage, nextMode, viewMode));
    offsets.saveOffsets({ ...offsets.offsets, outer_cover: nextMode !== 'none', outer_cover_swapped: nextMode === 'swapped' });
    showBars();
  };

  const dismissFolderMenu = useCallback(() => setFolderMenu(false), []);
  const chooseFolder = (choice: string | null) => {
    setFolderMenu(false);
    if (choice === folder) return;
    const record = props.historyMap.get(historyKeyOf(session.path, choice));
    offsets.switchTo(record);
    setCurrentPage(startPageOf(record));
    showBars();
    if (props.folder) props.folder.choose(choice);
    else {
      setOwnFolder(choice);
      props.onFolderChosen?.(choice);
    }
  };

  const withBars = (action: () => void) => () => (action(), showBars());
  const chooseMode = (mode: ViewMode) => (setViewMode(mode), showBars());
  const fullscreenToggle = withBars(() => void toggleFullscreen());
  useReaderKeys(rightToLeft, {
    // Each layer closes before the one beneath it: the help, the folder menu, then the reader.
    escape: () => (showHelp ? setShowHelp(false) : folderMenu ? setFolderMenu(false) : closeReader()),
    close: closeReader,
    'toggle-help': () => setShowHelp((shown) => !shown),
    first: withBars(turn.first),
    last: withBars(turn.last),
    next: (event) => turn.press(1, event),
    prev: (event) => turn.press(-1, event),
    release: turn.release,
    'toggle-blank': toggleBlank,
    'toggle-direction': withBars(() => setDirection(otherDirection)),
    'mode-auto': () => chooseMode('auto'),
    'mode-single': () => chooseMode('single'),
    'mode-double': () => chooseMode('double'),
    'toggle-fullscreen': fullscreenToggle,
    folderStep: (step) => {
      const to = showHelp ? null : stepFolder(folders.cycle, folder, step);
      if (!to) return false;
      chooseFolder(to.folder);
      return true;
    },
  });

  const onBar = (over: boolean) => {
    setHovering(over);
    if (!over) showBars();
  };
  const hasFolderChoice = session.isArchive && (folders.folders.length > 0 || folders.hasRoot);

  return (
    <div
      ref={layer}
      data-testid="comic-reader"
      data-comic-turning={turn.busy ? 'busy' : 'idle'}
      className={`fixed inset-0 z-50 bg-black select-none ${pointerHidden ? 'cursor-none' : ''}`}
      onMouseMove={onPointerMove}
      onWheel={turn.onWheel}
    >
      <div ref={pagesArea} className="absolute inset-0" onClick={turn.onPageClick} data-testid="comic-pages">
        <SpreadView
          key={version}
          spread={spread}
          rightToLeft={rightToLeft}
          inset={!isFullscreen}
          drawing={{ passing: turn.passing, onSettled: preloading.onPageSettled }}
        />
      </div>

      <ReaderBar shown={barsShown} className="top-0 flex items-center gap-2 px-3 py-2" onPointerOver={onBar}>
        <ReaderHeader
          title={session.title}
          folderChoice={
            hasFolderChoice && (
              <FolderChoice
                folder={folder}
                cycle={folders.cycle}
                marks={(choice) =>
                  folderProgressMark(
                    props.historyMap.get(choice === null ? session.path : historyKeyOf(session.path, choice)),
                    choice === null,
                  )
                }
                open={folderMenu}
                onToggle={() => setFolderMenu((open) => !open)}
                onChoose={chooseFolder}
                onDismiss={dismissFolderMenu}
              />
            )
          }
          pageField={pageFieldOf(spreads, current, pages.length, rightToLeft)}
          isFullscreen={isFullscreen}
          isMaximized={isMaximized}
          onToggleHelp={() => setShowHelp((s) => !s)}
          onToggleFullscreen={fullscreenToggle}
          onToggleMaximize={() => void toggleMaximize()}
          onClose={closeReader}
        />
      </ReaderBar>

      <ReaderBar shown={barsShown} className="bottom-0 px-3 py-2" onPointerOver={onBar}>
        <ReaderFooter
          spreads={spreads}
          current={current}
          rightToLeft={rightToLeft}
          onSlide={turn.goTo}
          onFirst={withBars(turn.first)}
          onLast={withBars(turn.last)}
          onNext={turn.next}
          onPrev={turn.prev}
          onToggleDirection={() => (setDirection(otherDirection(direction)), showBars())}
          blank={{
            allowed: blankAllowed,
            present: firstPageKey !== null && blankKeys.includes(firstPageKey),
            stored: blankKeys.length,
            onToggle: toggleBlank,
          }}
          cover={{ allowed: coverAllowed, mode: coverMode, onToggle: toggleCover }}
          statusText={offsetStatusText(offsets.loadFailed, offsets.saveFailed)}
          viewMode={viewMode}
          onViewMode={chooseMode}
        />
      </ReaderBar>

      {showHelp && <ReaderHelp onClose={() => (setShowHelp(false), showBars())} />}
    </div>
  );
}
