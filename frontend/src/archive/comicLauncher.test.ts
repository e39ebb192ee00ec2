import { describe, expect, it, vi } from 'vitest';
import type { GalleryItem } from '../media/types';
import { ArchiveComicLauncher, archiveTitleOf, type ArchiveComicRequest } from './comicLauncher';
import { ReadingHistoryStore } from '../media/historyMap';
import { recordedArchiveNotice } from './testing';

function entry(name: string, media_type = 'image'): GalleryItem {
  return {
    id: name,
    file_name: name,
    directory: '',
    extension: 'png',
    media_type,
    file_size: 1,
    created_at: 0,
    modified_at: 0,
    has_metadata: 1,
    is_favorite: false,
    rating: 0,
    archive_entry: name,
  };
}

function launcher(record: unknown, items: GalleryItem[] | (() => Promise<never>)) {
  const invoke = vi.fn(async (name: string) => {
    if (name === 'open_archive_by_id') return typeof items === 'function' ? items() : { path: '/m/book.zip', items };
    if (name === 'get_reading_history') return record;
    return null;
  });
  const opened: ArchiveComicRequest[] = [];
  const notices = recordedArchiveNotice();
  return {
    invoke,
    opened,
    notices,
    launcher: new ArchiveComicLauncher(invoke, (r) => opened.push(r), notices.notice),
  };
}

describe('ArchiveComicLauncher', () => {
  it.each([
    ['the stored folder while it holds pictures', 'vol2', 'vol2'],
    ['all folders when the stored one holds only text', 'notes', null],
    ['all folders when the folder is gone', 'vol9', null],
  ])('starts at %s', async (_, stored, expected) => {
    const t = launcher({ archive_path: '/m/book.zip', last_subfolder: stored }, [
      entry('vol2/b.png'),
      entry('vol2/a.png'),
      entry('notes/r.txt', 'text'),
    ]);
    await t.launcher.handleOpenArchiveAsComic('a1', 'Book');
    expect(t.opened).toHaveLength(1);
    expect(t.opened[0].initialSubfolder).toBe(expected);
    expect(t.opened[0].items.map((i) => i.archive_entry)).toEqual(['notes/r.txt', 'vol2/a.png', 'vol2/b.png']);
  });

  it('says which archive does not open and why, and reads an opened one again in its order', async () => {
    const broken = launcher(null, () => Promise.reject('Invalid zip archive: Invalid ZIP64 end of central directory record'));
    await broken.launcher.handleOpenArchiveAsComic('a1', 'book.zip');
    expect(broken.opened).toEqual([]);
    expect(broken.notices.shown).toEqual([
      'アーカイブを開けませんでした: book.zip（Invalid zip archive: Invalid ZIP64 end of central directory record）',
    ]);
    // The next archive the user opens takes the notice away, before its own answer comes.
    const next = broken.launcher.handleOpenArchiveAsComic('a2', 'other.zip');
    expect(broken.notices.current()).toBeNull();
    await next;

    const t = launcher(null, [entry('b.png'), entry('a.png')]);
    await t.launcher.handleOpenArchiveAsComic('a1', 'Book');
    expect(t.opened[0]).toMatchObject({ archiveId: 'a1', path: '/m/book.zip' });
    expect((await t.launcher.reopen('a1')).map((i) => i.archive_entry)).toEqual(['a.png', 'b.png']);
  });

  it('opens nothing when the history cannot be read, and drops a superseded launch', async () => {
    const failing = vi.fn(async (name: string) => {
      if (name === 'open_archive_by_id') return { path: '/m/book.zip', items: [] };
      throw new Error('database is locked');
    });
    const opened: unknown[] = [];
    const notices = recordedArchiveNotice();
    await new ArchiveComicLauncher(failing, (r) => opened.push(r), notices.notice).handleOpenArchiveAsComic('a1', null);
    expect(opened).toEqual([]);
    expect(notices.shown).toEqual([]);

    const t = launcher(null, [entry('a.png')]);
    const first = t.launcher.handleOpenArchiveAsComic('a1', 'First');
    const second = t.launcher.handleOpenArchiveAsComic('a1', 'Second');
    await Promise.all([first, second]);
    expect(t.opened.map((r) => r.title)).toEqual(['Second']);
  });

  it('saves a folder choice with the stored view, only for the remembered archive', async () => {
    const t = launcher({ archive_path: '/m/book.zip', sort_by: 'date_desc', filter_extensions: ['png'] }, [entry('a.png')]);
    await t.launcher.handleOpenArchiveAsComic('a1', 'Book');
    t.launcher.handleSelectArchiveComicSubfolder('/m/other.zip', 'v');
    t.launcher.handleSelectArchiveComicSubfolder('/m/book.zip', 'v');
    const saves = t.invoke.mock.calls.filter(([name]) => name === 'save_archive_view_state');
    expect(saves).toEqual([
      [
        'save_archive_view_state',
        { archivePath: '/m/book.zip', lastSubfolder: 'v', sortBy: 'date_desc', filterExtensions: ['png'], maxDimension: null },
      ],
    ]);
  });

  it.each([
    ['Book', '/m/x.zip', 'Book'],
    [null, 'C:\\m\\x.zip', 'x.zip'],
    ['', '', 'アーカイブ'],
  ])('title from %j and %s', (name, path, title) => {
    expect(archiveTitleOf(name, path)).toBe(title);
  });
});

describe('ReadingHistoryStore', () => {
  it('keys records by path and applies only the latest of overlapping reloads', async () => {
    const answers: ((value: unknown) => void)[] = [];
    const invoke = vi.fn(() => new Promise((resolve) => answers.push(resolve)));
    const store = new ReadingHistoryStore(invoke);
    const older = store.reload();
    const newer = store.reload();
    answers[1]([{ archive_path: '/new.zip', last_page: 3 }]);
    answers[0]([{ archive_path: '/old.zip', last_page: 1 }]);
    await Promise.all([older, newer]);
    expect([...store.get().keys()]).toEqual(['/new.zip']);
  });
});

describe('extractSelectedEntries', () => {
  it('extracts the selected entries of the shown list in its order, and nothing without a folder', async () => {
    const { extractSelectedEntries } = await import('./extract');
    const invoke = vi.fn(async () => ['/dl/a.png']);
    const shown = [entry('v/b.png'), { ...entry('x'), archive_entry: undefined }, entry('v/a.png')];
    const selected = new Set(['v/a.png', 'x', 'v/b.png', 'gone']);
    expect(await extractSelectedEntries(invoke, 'a1', shown, selected, async () => null)).toBe(false);
    expect(invoke).not.toHaveBeenCalled();
    expect(await extractSelectedEntries(invoke, 'a1', shown, selected, async () => '/dl')).toBe(true);
    expect(invoke).toHaveBeenCalledWith('extract_archive_entries_by_id', {
      archiveId: 'a1',
      entryNames: ['v/b.png', 'v/a.png'],
      targetFolder: '/dl',
    });
    const failing = vi.fn(async () => Promise.reject(new Error('Archive file does not exist')));
    expect(await extractSelectedEntries(failing, 'a1', shown, selected, async () => '/dl')).toBe(false);
  });
});
