// The sidebar's list of media folders: add, select, expand into subfolders and remove, with each folder's
// registration or analysis status.
import { AlertTriangle, ChevronDown, ChevronRight, Folder, FolderPlus, Loader2, Pause, X } from 'lucide-react';
import type { MetadataScanProgress } from '../analysis/progress';
import type { FolderViewsController } from '../folders/controller';
import { displayedFolders, type FolderViewsState } from '../folders/folderState';
import { folderName, subfolderLabel } from '../common/paths';
import { folderStatus, subfolderIndent, type FolderIcon } from './folderRows';

interface Props {
  controller: FolderViewsController;
  state: FolderViewsState;
  open: boolean;
  progress: MetadataScanProgress | null;
  paused: boolean;
}

function StatusIcon({ icon }: { icon: FolderIcon }) {
  if (icon === 'warning') return <AlertTriangle className="size-4 shrink-0 text-amber-500" aria-hidden="true" />;
  if (icon === 'spinner') return <Loader2 className="size-4 shrink-0 animate-spin text-accent" aria-hidden="true" />;
  if (icon === 'paused') return <Pause className="size-4 shrink-0 text-amber-500" aria-hidden="true" />;
  return <Folder className="size-4 shrink-0 text-fg-muted" aria-hidden="true" />;
}

const rowButton = 'flex min-w-0 flex-1 items-center gap-2 rounded-md px-1.5 py-1 text-left hover:bg-fg/10';

function Subfolders({
  controller,
  state,
  parent,
  depth,
}: {
  controller: FolderViewsController;
  state: FolderViewsState;
  parent: string;
  depth: number;
}) {
  const entries = state.subfolders[parent] ?? [];
  return (
    <ul>
      {entries.map(([path, count]) => {
        const selected = state.selectedFolder === path;
        return (
          <li key={path}>
            <div className="flex items-center gap-0.5 text-xs" style={{ paddingLeft: subfolderIndent(depth) }} data-subfolder-row="">
              <button
                type="button"
                title="サブフォルダを展開"
                className="rounded p-0.5 text-fg-muted hover:text-fg"
                onClick={() => void controller.toggleExpanded(path)}
              >
                {state.expanded.has(path) ? (
                  <ChevronDown className="size-3" aria-hidden="true" />
                ) : (
                  <ChevronRight className="size-3" aria-hidden="true" />
                )}
              </button>
              <button
                type="button"
                title={path}
                aria-pressed={selected}
                className={`${rowButton} ${selected ? 'bg-accent/15 text-fg' : 'text-fg-muted'}`}
                onClick={() => controller.selectFolder(path, false)}
              >
                <span className="min-w-0 flex-1 truncate">📁 {subfolderLabel(path, parent)}</span>
                <span className="shrink-0 tabular-nums">{count}</span>
              </button>
            </div>
            {state.expanded.has(path) && <Subfolders controller={controller} state={state} parent={path} depth={depth + 1} />}
          </li>
        );
      })}
    </ul>
  );
}

export function MediaFolderList({ controller, state, open, progress, paused }: Props) {
  const folders = displayedFolders(state);
  if (!open) {
    return (
      <div className="flex flex-col items-center gap-1 py-2">
        {folders.map((path) => {
          const status = folderStatus(path, state.operations[path], progress, paused);
          const title = [folderName(path), `(${path})`, status.text].filter((part) => part !== '').join(' ');
          return (
            <button
              key={path}
              type="button"
              title={title}
              aria-label={title}
              className="rounded-md p-1.5 hover:bg-fg/10"
              onClick={() => controller.selectFolder(path)}
            >
              <StatusIcon icon={status.icon} />
            </button>
          );
        })}
      </div>
    );
  }
  return (
    <section aria-label="メディアフォルダ" className="flex flex-col gap-1 px-2 py-2" data-media-folder-list="">
      <div className="flex items-center justify-between px-1">
        <h2 className="text-xs font-semibold text-fg-muted">メディアフォルダ</h2>
        <button
          type="button"
          title="メディアフォルダを追加"
          aria-label="メディアフォルダを追加"
          className="rounded p-1 text-fg-muted hover:bg-fg/10 hover:text-fg"
          onClick={() => void controller.addWatchedFolder()}
        >
          <FolderPlus className="size-4" aria-hidden="true" />
        </button>
      </div>
      {folders.length === 0 && <p className="px-1 text-xs text-fg-muted">登録されているメディアフォルダはありません</p>}
      <ul className="flex flex-col gap-0.5">
        {folders.map((path) => {
          const operation = state.operations[path];
          const status = folderStatus(path, operation, progress, paused);
          const expanded = state.expanded.has(path);
          const selected = state.selectedFolder === path;
          return (
            <li key={path} data-folder-row={path}>
              <div className="group flex items-center gap-0.5">
                <button
                  type="button"
                  title={expanded ? '折りたたむ' : 'サブフォルダを展開'}
                  className="rounded p-0.5 text-fg-muted hover:text-fg"
                  onClick={() => void controller.toggleExpanded(path)}
                >
                  {expanded ? (
                    <ChevronDown className="size-3.5" aria-hidden="true" />
                  ) : (
                    <ChevronRight className="size-3.5" aria-hidden="true" />
                  )}
                </button>
                <button
                  type="button"
                  title={path}
                  aria-pressed={selected}
                  className={`${rowButton} ${selected ? 'bg-accent/15' : ''}`}
                  onClick={() => controller.selectFolder(path)}
                >
                  <StatusIcon icon={status.icon} />
                  <span className="flex min-w-0 flex-1 flex-col">
                    <span className="truncate text-sm text-fg">{folderName(path)}</span>
                    <span className="truncate text-[10px] text-fg-muted">{path}</span>
                    {status.text !== '' && (
                      <span
                        className={`truncate text-[10px] ${operation?.phase === 'error' ? 'text-amber-500' : 'text-accent'}`}
                        title={status.tooltip}
                        data-folder-status=""
                      >
                        {status.text}
                      </span>
                    )}
                  </span>
                </button>
                {(!operation || operation.phase === 'error') && (
                  <button
                    type="button"
                    title="メディアフォルダから解除"
                    aria-label="メディアフォルダから解除"
                    className="rounded p-1 text-fg-muted opacity-0 group-hover:opacity-100 hover:bg-fg/10 hover:text-fg focus:opacity-100"
                    onClick={() => void controller.removeWatchedFolder(path)}
                  >
                    <X className="size-3.5" aria-hidden="true" />
                  </button>
                )}
              </div>
              {expanded && <Subfolders controller={controller} state={state} parent={path} depth={1} />}
            </li>
          );
        })}
      </ul>
    </section>
  );
}
