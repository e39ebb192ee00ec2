// The folder events as they arrive from the back end, malformed payloads included.
import { expect, it, vi } from 'vitest';
import type { EventHandler } from '../shell';
import type { FolderViewsController } from './controller';
import { followFolderEvents } from './eventIntake';

function intake() {
  const handlers = new Map<string, EventHandler>();
  const stopped: string[] = [];
  const listen = (<T>(name: string, handler: EventHandler<T>) => {
    handlers.set(name, handler as EventHandler);
    return () => stopped.push(name);
  }) as Parameters<typeof followFolderEvents>[0];
  const folders = {
    scanFirstChunk: vi.fn(),
    folderUnwatched: vi.fn(),
    cleanupComplete: vi.fn(),
    cleanupFailed: vi.fn(),
    tempScanChunk: vi.fn(),
    batchSync: vi.fn(),
    metadataSync: vi.fn(),
  };
  const stop = followFolderEvents(listen, folders as unknown as FolderViewsController);
  const emit = (name: string, payload: unknown) => handlers.get(name)!(payload);
  return { folders, emit, stop, stopped };
}

it('hands each event to its step, normalising items and dropping what cannot be read', () => {
  const { folders, emit, stop, stopped } = intake();
  emit('scan-first-chunk', '/m/a');
  emit('folder-unwatched', { folder_path: '/m/a', cleanup_pending: true });
  emit('folder-unwatched', { cleanup_pending: true });
  emit('folder-cleanup-complete', { folder_path: '/m/a', removed_items: 4 });
  emit('folder-cleanup-failed', { folder_path: '/m/b', error: 'disk I/O error' });
  emit('temp-scan-chunk', {
    folder_path: '/p',
    items: [{ id: 'a', path: '/p/a.png', directory: '/p' }, { nope: 1 }],
    current: 1,
    total: 1,
    is_complete: true,
    generation: 3,
  });
  emit('temp-scan-chunk', null);
  emit('media-items-batch-sync', {
    created: [{ id: 'n', path: '/p/n.png', directory: '/p' }],
    deleted: ['/p/g.png'],
    deleted_ids: ['g', 5],
  });
  emit('media-items-metadata-sync', [{ id: 'a', has_metadata: 2 }, { id: 'b' }, 'x']);
  expect(folders.scanFirstChunk).toHaveBeenCalledTimes(1);
  expect(folders.folderUnwatched.mock.calls).toEqual([['/m/a', true]]);
  expect(folders.cleanupComplete).toHaveBeenCalledWith('/m/a');
  expect(folders.cleanupFailed).toHaveBeenCalledWith('/m/b');
  expect(folders.tempScanChunk.mock.calls).toEqual([
    [
      {
        folder_path: '/p',
        items: [{ id: 'a', directory: '/p', details_loaded: true }],
        current: 1,
        total: 1,
        is_complete: true,
        generation: 3,
      },
    ],
  ]);
  expect(folders.batchSync).toHaveBeenCalledWith([{ id: 'n', directory: '/p', details_loaded: true }], ['g']);
  expect(folders.metadataSync).toHaveBeenCalledWith([{ id: 'a', has_metadata: 2 }]);
  stop();
  expect(stopped).toHaveLength(7);
});
