// The sidebar's temporary previews: folders looked at without entering the catalog, with their loading
// count, cancel, promote and close.
import { DatabaseZap, Eye, FolderPlus, Loader2, X } from 'lucide-react';
import type { FolderViewsController } from '../folders/controller';
import type { FolderViewsState, TempFolderRecord } from '../folders/folderState';

interface Props {
  controller: FolderViewsController;
  state: FolderViewsState;
  open: boolean;
}

export function tempCountText(t: TempFolderRecord): string {
  return t.is_scanning && t.total_files > 0 ? `${t.item_count} / ${t.total_files} 件 (読込中...)` : `${t.item_count} 件`;
}

export function tempIconTitle(t: TempFolderRecord): string {
  return t.is_scanning
    ? `一時プレビュー: ${t.name} (${t.item_count}/${t.total_files === 0 ? '?' : t.total_files}件 読込中...)`
    : `一時プレビュー: ${t.name} (${t.item_count}件)`;
}

export function TempPreviewList({ controller, state, open }: Props) {
  if (!open) {
    return (
      <div className="flex flex-col items-center gap-1 py-2">
        {state.tempFolders.map((t) => (
          <button
            key={t.id}
            type="button"
            title={tempIconTitle(t)}
            aria-label={tempIconTitle(t)}
            className="relative rounded-md p-1.5 hover:bg-fg/10"
            onClick={() => controller.selectTempFolder(t.path)}
          >
            <Eye className="size-4 text-fg-muted" aria-hidden="true" />
            {t.is_scanning && <span className="absolute top-1 right-1 size-1.5 animate-pulse rounded-full bg-accent" />}
          </button>
        ))}
      </div>
    );
  }
  return (
    <section aria-label="一時プレビュー" className="flex flex-col gap-1 px-2 py-2" data-temp-preview-list="">
      <div className="flex items-center justify-between px-1">
        <h2 className="flex items-center gap-1 text-xs font-semibold text-fg-muted">
          <Eye className="size-3.5" aria-hidden="true" /> 一時プレビュー
        </h2>
        <button
          type="button"
          title="DBを汚さず一時的にフォルダをプレビュー"
          aria-label="DBを汚さず一時的にフォルダをプレビュー"
          className="rounded p-1 text-fg-muted hover:bg-fg/10 hover:text-fg"
          onClick={() => void controller.openTempPreview()}
        >
          <FolderPlus className="size-4" aria-hidden="true" />
        </button>
      </div>
      {state.tempFolders.length === 0 && <p className="px-1 text-xs text-fg-muted">一時的に覗きたいフォルダを追加（DBに保存されません）</p>}
      <ul className="flex flex-col gap-0.5">
        {state.tempFolders.map((t) => {
          const selected = state.selectedTempFolder === t.path;
          return (
            <li key={t.id} className="group flex items-center gap-0.5" data-temp-row={t.path}>
              <button
                type="button"
                title={`一時プレビュー: ${t.path}`}
                aria-pressed={selected}
                className={`flex min-w-0 flex-1 flex-col rounded-md px-1.5 py-1 text-left hover:bg-fg/10 ${selected ? 'bg-accent/15' : ''}`}
                onClick={() => controller.selectTempFolder(t.path)}
              >
                <span className="truncate text-sm text-fg">{t.name}</span>
                <span className="truncate text-[10px] text-fg-muted tabular-nums">{tempCountText(t)}</span>
              </button>
              {t.is_scanning ? (
                <button
                  type="button"
                  title="スキャンを中止して閉じる"
                  aria-label="スキャンを中止して閉じる"
                  className="rounded p-1 text-accent hover:bg-fg/10"
                  onClick={() => void controller.cancelTempScan(t.path)}
                >
                  <Loader2 className="size-3.5 animate-spin" aria-hidden="true" />
                </button>
              ) : (
                <>
                  <button
                    type="button"
                    title="メディアフォルダに登録（DBに追加）"
                    aria-label="メディアフォルダに登録（DBに追加）"
                    className="rounded p-1 text-fg-muted opacity-0 group-hover:opacity-100 hover:bg-fg/10 hover:text-fg focus:opacity-100"
                    onClick={() => void controller.promoteTempFolder(t.path)}
                  >
                    <DatabaseZap className="size-3.5" aria-hidden="true" />
                  </button>
                  <button
                    type="button"
                    title="一時プレビューを閉じる"
                    aria-label="一時プレビューを閉じる"
                    className="rounded p-1 text-fg-muted opacity-0 group-hover:opacity-100 hover:bg-fg/10 hover:text-fg focus:opacity-100"
                    onClick={() => void controller.closeTempFolder(t.path)}
                  >
                    <X className="size-3.5" aria-hidden="true" />
                  </button>
                </>
              )}
            </li>
          );
        })}
      </ul>
    </section>
  );
}
