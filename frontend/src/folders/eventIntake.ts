// The folder events into the folder views' state: scans, removals and their clean-ups, preview chunks and
// the temporary-folder part of the catalog and analysis syncs.
import type { ListenFn } from '../analysis/client';
import { normalizeItems } from './client';
import type { FolderViewsController } from './controller';
import { readChunk, type MetadataSyncEntry } from './folderState';

function record(value: unknown): Record<string, unknown> {
  return typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : {};
}

function text(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

function syncEntries(payload: unknown): MetadataSyncEntry[] {
  if (!Array.isArray(payload)) return [];
  return payload.filter((e): e is MetadataSyncEntry => typeof record(e).id === 'string' && typeof record(e).has_metadata === 'number');
}

/** Subscribes the controller to its events; the answer unsubscribes all of them. */
export function followFolderEvents(listen: ListenFn, folders: FolderViewsController): () => void {
  const stops = [
    listen('scan-first-chunk', () => folders.scanFirstChunk()),
    listen('folder-unwatched', (payload) => {
      const p = record(payload);
      const path = text(p.folder_path);
      if (path !== null) folders.folderUnwatched(path, p.cleanup_pending === true);
    }),
    listen('folder-cleanup-complete', (payload) => {
      const path = text(record(payload).folder_path);
      if (path !== null) folders.cleanupComplete(path);
    }),
    listen('folder-cleanup-failed', (payload) => {
      const path = text(record(payload).folder_path);
      if (path !== null) folders.cleanupFailed(path);
    }),
    listen('temp-scan-chunk', (payload) => {
      const chunk = readChunk(payload);
      if (chunk) folders.tempScanChunk(chunk);
    }),
    listen('media-items-batch-sync', (payload) => {
      const p = record(payload);
      const deleted = Array.isArray(p.deleted_ids) ? p.deleted_ids.filter((id): id is string => typeof id === 'string') : [];
      folders.batchSync(normalizeItems(p.created), deleted);
    }),
    listen('media-items-metadata-sync', (payload) => folders.metadataSync(syncEntries(payload))),
  ];
  return () => {
    for (const stop of stops) stop();
  };
}
