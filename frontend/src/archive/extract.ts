// Extracting the selected entries of the open archive, into the download folder or a chosen folder.
import type { GalleryItem, InvokeFn } from '../gallery/types';
import { extractArchiveEntriesToFolder } from './client';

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
