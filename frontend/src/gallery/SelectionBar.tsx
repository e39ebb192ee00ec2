// The bar shown while tiles are selected: how many, favourite, re-analyse, recycle bin (or, in an archive,
// extraction of the selected entries), and deselect.
import { Download, FolderDown, RefreshCw, Star, Trash2, X } from 'lucide-react';
import type { ReactNode } from 'react';

interface Props {
  count: number;
  onFavorite: () => void;
  onReanalyze: () => void;
  onDelete: () => void;
  onClear: () => void;
  /** In an archive: extraction of the selected entries instead of the file operations. */
  archive?: { busy: boolean; onDownload: () => void; onSaveToFolder: () => void };
}

function BarButton({ title, onClick, children, danger }: { title: string; onClick: () => void; children: ReactNode; danger?: boolean }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      onClick={onClick}
      className={`inline-flex size-7 items-center justify-center rounded-md hover:bg-fg/10 ${danger ? 'text-danger' : 'text-fg'}`}
    >
      {children}
    </button>
  );
}

export function SelectionBar({ count, onFavorite, onReanalyze, onDelete, onClear, archive }: Props) {
  return (
    <div
      data-testid="selection-bar"
      className="inline-flex items-center gap-1 rounded-lg border border-accent/50 bg-accent/10 py-0.5 pr-1 pl-2.5 text-xs"
    >
      <span className="mr-1 font-semibold text-fg">{`${count} 選択中`}</span>
      {archive ? (
        <>
          <button
            type="button"
            title="選択した項目をダウンロードフォルダへ保存"
            disabled={archive.busy}
            onClick={archive.onDownload}
            className="inline-flex items-center gap-1 rounded-md px-2 py-1 text-fg hover:bg-fg/10 disabled:opacity-50"
          >
            <Download className="size-3.5" aria-hidden="true" />
            {archive.busy ? '保存中...' : 'ダウンロード'}
          </button>
          <button
            type="button"
            title="選択した項目を指定フォルダへ保存"
            disabled={archive.busy}
            onClick={archive.onSaveToFolder}
            className="inline-flex items-center gap-1 rounded-md px-2 py-1 text-fg hover:bg-fg/10 disabled:opacity-50"
          >
            <FolderDown className="size-3.5" aria-hidden="true" />
            フォルダへ保存...
          </button>
        </>
      ) : (
        <>
          <BarButton title="お気に入りに追加" onClick={onFavorite}>
            <Star className="size-4" aria-hidden="true" />
          </BarButton>
          <BarButton title="選択した項目を再解析" onClick={onReanalyze}>
            <RefreshCw className="size-4" aria-hidden="true" />
          </BarButton>
          <BarButton title="ゴミ箱へ移動" onClick={onDelete} danger>
            <Trash2 className="size-4" aria-hidden="true" />
          </BarButton>
        </>
      )}
      <button
        type="button"
        title="選択解除 (Esc)"
        onClick={onClear}
        className="inline-flex items-center gap-1 rounded-md px-2 py-1 text-fg hover:bg-fg/10"
      >
        <X className="size-3.5" aria-hidden="true" />
        解除
      </button>
    </div>
  );
}
