// The row above the grid while an archive is open: the way back, the archive's place, its subfolders,
// the reset of its reading history, the comic reader and the close button.
import { ArrowLeft, BookOpen, ChevronDown, RotateCcw, X } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { menuRootProps } from '../common/closingPress';
import { archivePlaceOf, subfolderLabel, type ArchiveSubfolders } from '../media/subfolders';

interface Props {
  path: string;
  name: string;
  isLoading: boolean;
  subfolders: ArchiveSubfolders;
  subfolder: string | null;
  menuOpen: boolean;
  onToggleMenu: () => void;
  onChooseSubfolder: (subfolder: string | null) => void;
  onReset: () => void;
  /** Without a comic reader the button is left out. */
  onOpenComic?: () => void;
  onClose: () => void;
}

const BUTTON = 'inline-flex items-center gap-1 rounded-md px-2 py-1 text-sm hover:bg-fg/10';

export function ArchiveBar({
  path,
  name,
  isLoading,
  subfolders,
  subfolder,
  menuOpen,
  onToggleMenu,
  onChooseSubfolder,
  onReset,
  onOpenComic,
  onClose,
}: Props) {
  const current = useRef<HTMLButtonElement | null>(null);
  useEffect(() => {
    if (menuOpen) current.current?.scrollIntoView?.({ block: 'center' });
  }, [menuOpen]);
  const choices: (string | null)[] = [null, ...(subfolders.hasRoot ? ['/'] : []), ...subfolders.folders];
  const hasChoice = subfolders.folders.length > 0 || subfolders.hasRoot;
  return (
    <div className="flex items-center gap-2 border-b border-fg/10 px-3 py-1.5" role="toolbar" aria-label="アーカイブ">
      <button type="button" className={BUTTON} title="アーカイブを閉じて戻る (Esc)" onClick={onClose}>
        <ArrowLeft className="size-4" />
        戻る
      </button>
      <span className="truncate text-sm text-fg-muted">{archivePlaceOf(path, name)}</span>
      {hasChoice && (
        <div className="relative" onClick={(event) => event.stopPropagation()} {...menuRootProps}>
          <button type="button" className={BUTTON} aria-haspopup="menu" aria-expanded={menuOpen} onClick={onToggleMenu}>
            {subfolderLabel(subfolder)}
            <ChevronDown className="size-3" />
          </button>
          {menuOpen && (
            <div
              role="menu"
              className="absolute left-0 top-full z-30 mt-1 max-h-72 min-w-40 overflow-y-auto rounded-md border border-fg/10 bg-surface py-1 shadow-lg"
            >
              {choices.map((choice) => (
                <button
                  key={choice ?? ''}
                  ref={choice === subfolder ? current : undefined}
                  type="button"
                  role="menuitemradio"
                  aria-checked={choice === subfolder}
                  className={`block w-full px-3 py-1 text-left text-sm hover:bg-fg/10 ${choice === subfolder ? 'font-semibold text-accent' : ''}`}
                  onClick={() => onChooseSubfolder(choice)}
                >
                  {subfolderLabel(choice)}
                </button>
              ))}
            </div>
          )}
        </div>
      )}
      {isLoading && <span className="rounded bg-fg/10 px-2 py-0.5 text-xs">展開中...</span>}
      <div className="ml-auto flex items-center gap-1">
        {!isLoading && (
          <>
            <button
              type="button"
              className={BUTTON}
              title="このアーカイブの読書記録をリセット (フォルダ・並び順・しおりを初期化)"
              onClick={onReset}
            >
              <RotateCcw className="size-4" />
              リセット
            </button>
            {onOpenComic && (
              <button type="button" className={BUTTON} title="このアーカイブをコミックモードで開く (見開き・全画面)" onClick={onOpenComic}>
                <BookOpen className="size-4" />
                コミックモード
              </button>
            )}
          </>
        )}
        <button type="button" className={BUTTON} title="アーカイブを閉じる (Esc)" aria-label="アーカイブを閉じる" onClick={onClose}>
          <X className="size-4" />
        </button>
      </div>
    </div>
  );
}
