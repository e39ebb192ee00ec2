import { describe, expect, it } from 'vitest';
import type { ReadingHistory } from './archiveClient';
import { archivePlaceOf, archiveSubfoldersOf, entryFolderOf, isInSubfolder, subfolderLabel, withoutArchiveKeys } from './subfolders';

describe('archive subfolders', () => {
  it.each([
    ['a.png', '/'],
    ['/a.png', '/'],
    ['vol1/a.png', 'vol1'],
    ['vol1\\sub\\a.png', 'vol1/sub'],
  ])('the folder of %s is %s', (name, folder) => {
    expect(entryFolderOf(name)).toBe(folder);
  });

  it.each([
    ['no folders: no choice', ['a.png', 'b.png'], { folders: [], hasRoot: false }],
    ['all in one folder: that folder, no root', ['v/a.png', 'v/b.png'], { folders: ['v'], hasRoot: false }],
    ['root and folders, code-unit order', ['z.png', 'b/x.png', 'B/x.png', 'a/x.png'], { folders: ['B', 'a', 'b'], hasRoot: true }],
  ])('%s', (_, names, expected) => {
    expect(archiveSubfoldersOf(names.map((archive_entry) => ({ archive_entry })))).toEqual(expected);
  });

  it('filters and labels the choices', () => {
    expect(isInSubfolder({ archive_entry: 'v/a.png' }, 'v')).toBe(true);
    expect(isInSubfolder({ archive_entry: 'v/w/a.png' }, 'v')).toBe(false);
    expect(isInSubfolder({ archive_entry: 'a.png' }, '/')).toBe(true);
    expect(isInSubfolder({ archive_entry: 'a.png' }, null)).toBe(true);
    expect([null, '/', 'vol2'].map(subfolderLabel)).toEqual(['全フォルダ', '/(ルート)', 'vol2/']);
  });

  it("removes an archive's own and folder keys, not a longer path of another archive", () => {
    const r = {} as ReadingHistory;
    const map = new Map([
      ['/m/a.zip', r],
      ['/m/a.zip|v1', r],
      ['/m/a.zip|/', r],
      ['/m/a.zip.bak', r],
      ['/m/b.zip', r],
    ]);
    expect([...withoutArchiveKeys(map, '/m/a.zip').keys()]).toEqual(['/m/a.zip.bak', '/m/b.zip']);
  });

  it.each([
    ['/media/comics/book.zip', 'book.zip', 'comics / book.zip'],
    ['C:\\x\\book.zip', 'book.zip', 'x / book.zip'],
    ['/book.zip', 'book.zip', 'フォルダ / book.zip'],
  ])('the place of %s', (path, name, place) => {
    expect(archivePlaceOf(path, name)).toBe(place);
  });
});
