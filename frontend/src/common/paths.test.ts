// The page's path comparisons, each against the back end's rule it stands for.
import { describe, expect, it } from 'vitest';
import { folderName, isInFolder, overlapping, parentDirectory, sameFolder, sameOrInside, subfolderLabel } from './paths';

// The catalog's folder condition: the folder's directory key matched exactly, case kept, or the directory
// beginning with that key and "/" after SQLite's lower(), which folds A-Z alone.
describe('isInFolder', () => {
  it.each<[string, string | null, string, boolean]>([
    ['the folder itself', '/media/pics', '/media/pics', true],
    ['a folder below it', '/media/pics/sub', '/media/pics', true],
    ['the folder itself in another letter case', '/Media/Pics', '/media/pics', false],
    ['a folder below it in another letter case', '/Media/Pics/2024', '/media/pics', true],
    ['below a folder named in another letter case', '/media/pics/2024', '/Media/PICS', true],
    ['the folder given with a trailing slash', '/media/pics', '/media/pics/', true],
    ['a directory given with a trailing slash', '/media/pics/', '/media/pics', true],
    ['below a folder given with a trailing slash', '/media/pics/sub', '/media/pics//', true],
    ['a sibling with a common prefix', '/a/bc', '/a/b', false],
    ['the parent', '/media', '/media/pics', false],
    ['anything under the root', '/anything', '/', true],
    ['the root itself', '/', '/', true],
    ['a back-slash inside a name', '/media/a\\b', '/media/a', false],
    ['below a folder with a back-slash in its name', '/media/a\\b/c', '/media/a\\b', true],
    ['a Windows form of the path', 'C:\\Media\\Pics', 'c:/media/pics/', false],
    ['a non-ASCII letter in another case, as the folder', '/Ä', '/ä', false],
    ['a non-ASCII letter in another case, above', '/Ä/x', '/ä', false],
    ['a non-ASCII letter in the same case', '/ä/x', '/ä', true],
    ['no directory', null, '/media', false],
  ])('%s: %s in %s is %s', (_case, directory, folder, inside) => {
    expect(isInFolder(directory, folder)).toBe(inside);
  });
});

// The folder sets' key: trailing "/" gone (the root keeps it), A-Z folded, "/" the only separator.
describe('sameOrInside', () => {
  it.each([
    ['/m/a', '/m/a', true],
    ['/m/a/', '/m/a', true],
    ['/m/a/b', '/m/a', true],
    ['/M/A/b', '/m/a', true],
    ['/M/A', '/m/a', true],
    ['/m/ab', '/m/a', false],
    ['/m', '/m/a', false],
    ['/m/a', '/', true],
    ['/', '/', true],
    ['/m/a\\b', '/m/a', false],
    ['C:\\m\\a\\b', 'c:/m/a', false],
    ['/Ä/b', '/ä', false],
    ['/ä/b', '/ä/', true],
  ])('%s in %s: %s', (a, b, inside) => expect(sameOrInside(a, b)).toBe(inside));

  it.each([
    ['/M/A/b', '/m/a', false],
    ['/m/a/b', '/m/a/', true],
  ])('keeps letter case for subfolder rows: %s in %s: %s', (a, b, inside) => expect(sameOrInside(a, b, false)).toBe(inside));

  it.each([
    ['/m/a', '/m/a/b', true],
    ['/m/a/b', '/M/a', true],
    ['/m/a', '/m/b', false],
    ['/m/a\\b', '/m/a', false],
  ])('%s and %s overlap: %s', (a, b, overlap) => expect(overlapping(a, b)).toBe(overlap));

  it.each([
    ['/M/A', '/m/a/', true],
    ['/m/a', '/m/a/b', false],
    ['/Ä', '/ä', false],
  ])('%s and %s are the same folder: %s', (a, b, same) => expect(sameFolder(a, b)).toBe(same));
});

it.each([
  ['/m/旅行/', '旅行'],
  ['/m/a\\b', 'a\\b'],
  ['/', '/'],
])('folderName(%s) is %s', (path, name) => expect(folderName(path)).toBe(name));

it.each([
  ['/m/a/2024/01', '/m/a', '2024/01'],
  ['/m/a/b', '/m/a/', 'b'],
  ['/m/a/b', '/', 'm/a/b'],
  ['/n/other', '/m/a', 'other'],
  ['/m/a\\b', '/m/a', 'a\\b'],
])('subfolderLabel(%s under %s) is %s', (path, parent, label) => expect(subfolderLabel(path, parent)).toBe(label));

it.each([
  ['/m/a/book.zip', '/m/a'],
  ['/book.zip', '/'],
  ['/m/a/', '/m'],
  ['/m/a\\b.zip', '/m'],
])('parentDirectory(%s) is %s', (path, parent) => expect(parentDirectory(path)).toBe(parent));
