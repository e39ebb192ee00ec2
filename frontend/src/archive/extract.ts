// Extracting entries of the open archive: the selected ones into the download folder or a chosen folder,
// one into the download folder or a file the user names.
import { extractArchiveEntriesToFolder } from '../media/archiveClient';
import { extractArchiveEntryToFile, extractArchiveEntryToFolder } from '../media/backend';
import type { GalleryItem, InvokeFn } from '../media/types';
import { downloadDir, saveDialog } from '../shell';

/**
 * Extracts the selected entries of the shown list into the folder `chooseFolder` answers; nothing without
 * a folder or without entries. Answers whether the entries went (the selection is then cleared).
 */
export async function extractSelectedEntries(
  invoke: InvokeFn,
  archiveId: string,
  shown: readonly GalleryItem[],
  selected: ReadonlySet<string>,
  chooseFolder: () => Promise<string | null>,
): Promise<boolean> {
  try {
    const folder = await chooseFolder();
    if (!folder) return false;
    const names = shown
      .filter((item) => selected.has(item.id) && typeof item.archive_entry === 'string')
      .map((item) => item.archive_entry!);
    if (names.length === 0) return false;
    await extractArchiveEntriesToFolder(invoke, archiveId, names, folder);
    return true;
  } catch {
    return false;
  }
}

/** One archive entry into the user's download folder; failures are ignored. */
export async function downloadEntry(invoke: InvokeFn, item: GalleryItem): Promise<void> {
  if (typeof item.archive_id !== 'string' || typeof item.archive_entry !== 'string') return;
  try {
    const folder = await downloadDir();
    if (folder) await extractArchiveEntryToFolder(invoke, item.archive_id, item.archive_entry, folder);
  } catch {
    // Nothing was saved.
  }
}

/** One archive entry into a file the user names, proposing the entry's own name; failures are ignored. */
export async function saveEntryAs(invoke: InvokeFn, item: GalleryItem): Promise<void> {
  if (typeof item.archive_id !== 'string' || typeof item.archive_entry !== 'string') return;
  try {
    const target = await saveDialog({ defaultPath: item.file_name });
    if (target) await extractArchiveEntryToFile(invoke, item.archive_id, item.archive_entry, target);
  } catch {
    // Nothing was saved.
  }
}
