// The gallery's calls to the back end, with their behaviour on failure, and the page's form of the items
// they answer.
import type { CatalogFilter } from './catalogFilter';
import { decodeCatalogPacket, type CatalogPacket } from './packet';
import type { AiMetadata, GalleryItem, InvokeFn } from './types';

const EXTRA_KEYS = [
  'id',
  'width',
  'height',
  'media_type',
  'created_at',
  'modified_at',
  'file_name',
  'has_metadata',
  'is_favorite',
  'rating',
  'file_size',
] as const;

/** A temporary item as the catalog window merges it: only what a grid record is made from. */
export function reduceExtraItem(item: GalleryItem): Record<string, unknown> {
  const reduced: Record<string, unknown> = {};
  for (const key of EXTRA_KEYS) reduced[key] = item[key];
  return reduced;
}

/**
 * One catalog window: the packet's placeholders, with every temporary item sent along given back in full.
 * Failures of the command and of the decoding propagate.
 */
export async function getCatalogWindow(
  invoke: InvokeFn,
  filter: CatalogFilter,
  targetRatio: number | null,
  anchorId: string | null,
  extraItems: readonly GalleryItem[] = [],
  refresh = true,
): Promise<CatalogPacket> {
  const answer = await invoke('get_catalog_window', {
    filter,
    targetRatio,
    anchorId,
    extraItems: extraItems.map(reduceExtraItem),
    refresh,
  });
  const packet = decodeCatalogPacket(answer, filter.folder_path ?? '');
  if (extraItems.length > 0) {
    const extras = new Map(extraItems.map((item) => [item.id, item]));
    packet.items = packet.items.map((item) => extras.get(item.id) ?? item);
  }
  return packet;
}

/** A back-end item in the page's form: details loaded, no `path`, and the key of its reading history. */
export function normalizeItem(raw: unknown): GalleryItem | null {
  if (typeof raw !== 'object' || raw === null || typeof (raw as { id?: unknown }).id !== 'string') return null;
  const { path, ...rest } = raw as Record<string, unknown>;
  const item = { ...rest, details_loaded: true } as unknown as GalleryItem;
  if (typeof item.archive_path === 'string') item.history_key = item.archive_path;
  else if (item.media_type === 'archive' && typeof path === 'string') item.history_key = path;
  return item;
}

export function normalizeItems(raw: unknown): GalleryItem[] {
  if (!Array.isArray(raw)) return [];
  const items: GalleryItem[] = [];
  for (const entry of raw) {
    const item = normalizeItem(entry);
    if (item) items.push(item);
  }
  return items;
}

/** Items by id; no call for no ids, an empty list on failure. */
export async function getItemsByIds(invoke: InvokeFn, ids: readonly string[]): Promise<GalleryItem[]> {
  if (ids.length === 0) return [];
  try {
    return normalizeItems(await invoke('get_items_by_ids', { ids }));
  } catch {
    return [];
  }
}

export async function prioritizeMetadataItems(invoke: InvokeFn, ids: readonly string[], force = false): Promise<void> {
  try {
    await invoke('prioritize_metadata_items', { ids, force });
  } catch {
    // The analysis reaches these items in its own order.
  }
}

/** Drags the items' files out of the window; no call for none, failures ignored. */
export async function startNativeDrag(invoke: InvokeFn, ids: readonly string[]): Promise<void> {
  if (ids.length === 0) return;
  try {
    await invoke('start_item_drag', { ids });
  } catch {
    // A drag that cannot start is just no drag.
  }
}

/** Sets an item's favourite flag; failures are raised (the caller tells the user). */
export async function toggleFavorite(invoke: InvokeFn, id: string, isFavorite: boolean): Promise<void> {
  await invoke('toggle_favorite', { id, isFavorite });
}

/** Moves an item's file to the recycle bin; answers whether it went. */
export async function deleteToTrash(invoke: InvokeFn, id: string): Promise<boolean> {
  try {
    await invoke('delete_item_to_trash', { id });
    return true;
  } catch {
    return false;
  }
}

/** Moves the items' files to the recycle bin in one call; nothing to move is done at once. */
export async function batchDeleteToTrash(invoke: InvokeFn, ids: readonly string[]): Promise<boolean> {
  if (ids.length === 0) return true;
  try {
    await invoke('batch_delete_items_to_trash', { ids });
    return true;
  } catch {
    return false;
  }
}

/** The desktop's actions on one item's file; a failure just does nothing. */
export async function itemFileAction(
  invoke: InvokeFn,
  command: 'open_item_with_default_app' | 'show_item_in_explorer' | 'copy_item_to_clipboard',
  id: string,
): Promise<void> {
  try {
    await invoke(command, { id });
  } catch {
    // The menu has closed; nothing is left to tell.
  }
}

/** The item's full path; failures are raised. */
export async function getItemPath(invoke: InvokeFn, id: string): Promise<string> {
  const path = await invoke('get_item_path', { id });
  if (typeof path !== 'string') throw new Error('get_item_path answered no path');
  return path;
}

/** Puts the item's full path on the clipboard as text; a failure does nothing. */
export async function copyItemPath(invoke: InvokeFn, id: string, writeText: (text: string) => Promise<unknown>): Promise<void> {
  try {
    await writeText(await getItemPath(invoke, id));
  } catch {
    // Nothing was copied.
  }
}

function metadataOrNull(answer: unknown): AiMetadata | null {
  return typeof answer === 'object' && answer !== null && !Array.isArray(answer) ? (answer as AiMetadata) : null;
}

/** An item's generation metadata, or an archive entry's; null on failure. */
export async function getItemMetadata(
  invoke: InvokeFn,
  item: Pick<GalleryItem, 'id' | 'archive_id' | 'archive_entry'>,
): Promise<AiMetadata | null> {
  try {
    if (typeof item.archive_id === 'string' && typeof item.archive_entry === 'string') {
      return metadataOrNull(await invoke('get_archive_metadata_by_id', { archiveId: item.archive_id, entryName: item.archive_entry }));
    }
    return metadataOrNull(await invoke('get_item_metadata', { id: item.id }));
  } catch {
    return null;
  }
}

/** Extracts one archive entry into a folder; failures are raised. */
export async function extractArchiveEntryToFolder(
  invoke: InvokeFn,
  archiveId: string,
  entryName: string,
  targetFolder: string,
): Promise<void> {
  await invoke('extract_archive_entry_by_id', { archiveId, entryName, targetFolder });
}

/** Extracts one archive entry into the chosen file; failures are raised. */
export async function extractArchiveEntryToFile(
  invoke: InvokeFn,
  archiveId: string,
  entryName: string,
  destinationFilePath: string,
): Promise<void> {
  await invoke('extract_archive_file_by_id', { archiveId, entryName, destinationFilePath });
}
