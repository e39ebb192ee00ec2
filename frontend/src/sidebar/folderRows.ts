// A folder row's look: its status text and icon, from its registration and the analysis's per-folder
// progress, and a subfolder row's indent.
import type { FolderProgress, MetadataScanProgress } from '../analysis/progress';
import { sameFolder } from '../common/paths';
import type { FolderOperation } from '../folders/folderState';

export const REGISTER_FAILED = '登録失敗：追加から再試行できます';
export const REGISTERING_FOLDER = 'フォルダを登録中';
export const REGISTERING_FILES = 'ファイルを登録中';

export type FolderIcon = 'warning' | 'spinner' | 'paused' | 'folder';

export interface FolderStatus {
  text: string;
  icon: FolderIcon;
  /** The operation's error text, else the status text. */
  tooltip: string;
}

const japaneseNumber = new Intl.NumberFormat('ja-JP');

/** The folder's entry of the progress: one with work left, those of the current phase first. */
function folderEntry(path: string, progress: MetadataScanProgress | null): FolderProgress | null {
  if (!progress || progress.phase === 'idle') return null;
  const own = (progress.folders ?? []).filter((f) => sameFolder(f.folder_path, path));
  const current = own.filter((f) => f.phase === progress.phase);
  const others = own.filter((f) => f.phase !== progress.phase);
  return [...current, ...others].find((f) => f.remaining > 0) ?? current[0] ?? null;
}

export function folderStatus(
  path: string,
  operation: FolderOperation | undefined,
  progress: MetadataScanProgress | null,
  paused: boolean,
): FolderStatus {
  if (operation?.phase === 'error') return { text: REGISTER_FAILED, icon: 'warning', tooltip: operation.error || REGISTER_FAILED };
  if (operation) {
    const text = operation.phase === 'registering' ? REGISTERING_FOLDER : REGISTERING_FILES;
    return { text, icon: 'spinner', tooltip: text };
  }
  const entry = folderEntry(path, progress);
  if (!entry || entry.remaining <= 0) return { text: '', icon: 'folder', tooltip: '' };
  const label = entry.phase === 'basic' ? '分類中' : '解析中';
  const text = `${paused ? '一時停止 · ' : ''}${label}：残り ${japaneseNumber.format(entry.remaining)}件`;
  return { text, icon: paused ? 'paused' : 'spinner', tooltip: text };
}

export function subfolderIndent(depth: number): number {
  return Math.min(depth * 8, 36) + 4;
}
