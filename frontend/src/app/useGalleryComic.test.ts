import { describe, expect, it, vi } from 'vitest';
import { recordedArchiveNotice } from '../archive/testing';
import type { ListenFn } from '../media/liveUpdates';
import { archiveLink } from './useGalleryComic';

describe('archiveLink', () => {
  it("tells of an archive gone under its reader by the archive's name, without the catalog's id", () => {
    const notices = recordedArchiveNotice();
    const listen: ListenFn = vi.fn(() => () => undefined);
    const link = archiveLink({ id: 'z1', name: 'serial.zip' }, async () => [], listen, notices.notice);
    link.failed('Item is no longer registered: 0123456789abcdef0123456789abcdef');
    expect(notices.shown).toEqual(['アーカイブが移動または削除されました: serial.zip']);
  });
});
