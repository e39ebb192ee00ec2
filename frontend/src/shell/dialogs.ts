// Native dialogs for the page: choosing a folder or files, choosing where to save, the download folder.
import { shellTransport } from './detect';
import { invoke } from './invoke';

export const DIALOG_COMMANDS = {
  open: 'plugin:dialog|open',
  save: 'plugin:dialog|save',
  downloadDir: 'plugin:path|download_dir',
} as const;

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  /** A folder the chooser itself made while open and that is still empty is removed again. */
  removeStrayNewFolder?: boolean;
}

export interface SaveDialogOptions {
  title?: string;
  /** A folder, a full path or a bare file name to propose. */
  defaultPath?: string;
}

function textOrNull(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

/** Paths the user chose: one path, or a list when `multiple` is set; null when the dialog was cancelled. */
export async function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  if ((await shellTransport()) === 'none') return null;
  const answer = await invoke<unknown>(DIALOG_COMMANDS.open, {
    directory: options.directory ?? false,
    multiple: options.multiple ?? false,
    title: options.title ?? null,
    defaultPath: options.defaultPath ?? null,
    removeStrayNewFolder: options.removeStrayNewFolder ?? false,
  });
  if (Array.isArray(answer)) {
    const paths = answer.filter((p): p is string => typeof p === 'string' && p !== '');
    if (paths.length === 0) return null;
    return options.multiple ? paths : paths[0];
  }
  return textOrNull(answer);
}

/**
 * The folder the user chose in a single-folder dialog, or null. Choosers of folders to add remove a
 * folder the chooser made by itself (a completed name confirmed with Return), so that the add fails as for
 * a folder that is not there instead of adding an empty one.
 */
export async function pickFolder(title: string, options: { removeStrayNewFolder?: boolean } = {}): Promise<string | null> {
  const answer = await openDialog({ directory: true, multiple: false, title, removeStrayNewFolder: options.removeStrayNewFolder });
  return Array.isArray(answer) ? (answer[0] ?? null) : answer;
}

/** The path the user chose to save to, or null when cancelled. */
export async function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  if ((await shellTransport()) === 'none') return null;
  return textOrNull(
    await invoke<unknown>(DIALOG_COMMANDS.save, {
      title: options.title ?? null,
      defaultPath: options.defaultPath ?? null,
    }),
  );
}

/** The user's download folder, or null when there is none. */
export async function downloadDir(): Promise<string | null> {
  if ((await shellTransport()) === 'none') return null;
  return textOrNull(await invoke<unknown>(DIALOG_COMMANDS.downloadDir, {}));
}
