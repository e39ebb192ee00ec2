// Folder paths as the page compares them. Each comparison is the back end's own, so that what the page
// decides by itself agrees with what the catalog and the folder sets answer: "/" is the only separator (a
// "\" is an ordinary character of a name), the root "/" keeps its separator when trailing ones go, and
// letter case is folded for A-Z alone, as SQLite's lower() and the folder sets fold it.
//
// - isInFolder: an item's directory against a folder, by the catalog's folder condition (the gallery's
//   folder filter, a removal's deletions). The page's own filter (previews, archives, the items of live
//   events) and the removal of a folder's items from the list use it, so that an item shows in the same
//   folder views before and after a refresh.
// - sameOrInside / overlapping / sameFolder: folder against folder, by folderKey, the key of the back end's
//   folder sets and removals. The sidebar's folders use them (adding, merging, previews, removal, the
//   selection, a row's progress), so that the page refuses and merges what the back end refuses and
//   merges; with letter case kept for a subfolder row, which names one folder of a case-sensitive disk.

/** The path without trailing "/" while it is longer than one character: "/" stays "/"; case kept. */
export function directoryKey(path: string): string {
  let end = path.length;
  while (end > 1 && path[end - 1] === '/') end--;
  return path.slice(0, end);
}

function asciiLower(text: string): string {
  return text.replace(/[A-Z]+/g, (letters) => letters.toLowerCase());
}

/** The folder sets' key: the directory key with A-Z lower-cased; every other character as it is. */
export function folderKey(path: string): string {
  return asciiLower(directoryKey(path));
}

/** What every path strictly below the folder begins with: its directory key and one "/" (the root: "/"). */
function subtreePrefix(folder: string): string {
  const key = directoryKey(folder);
  return key.endsWith('/') ? key : `${key}/`;
}

/**
 * Whether the directory's items are in the folder's view: the folder itself by its exact directory key,
 * letter case kept; a directory below it by the folder's prefix in any ASCII letter case.
 */
export function isInFolder(directory: string | null | undefined, folder: string): boolean {
  if (typeof directory !== 'string') return false;
  const dir = directoryKey(directory);
  return dir === directoryKey(folder) || asciiLower(dir).startsWith(asciiLower(subtreePrefix(folder)));
}

function keyEqualOrInside(key: string, folder: string): boolean {
  if (!key.startsWith(folder)) return false;
  return key.length === folder.length || key[folder.length] === '/' || folder.endsWith('/');
}

/** True when folder `a` is `b` or lies below it; with `foldCase` false, letter case counts. */
export function sameOrInside(a: string, b: string, foldCase = true): boolean {
  const key = foldCase ? folderKey : directoryKey;
  return keyEqualOrInside(key(a), key(b));
}

/** Either folder holds the other. */
export function overlapping(a: string, b: string): boolean {
  return sameOrInside(a, b) || sameOrInside(b, a);
}

/** The two paths name the same folder of the folder sets. */
export function sameFolder(a: string, b: string): boolean {
  return folderKey(a) === folderKey(b);
}

/** The folder that holds the file or folder at `path`: "/" for one at the root. */
export function parentDirectory(path: string): string {
  const key = directoryKey(path);
  const slash = key.lastIndexOf('/');
  return slash <= 0 ? '/' : key.slice(0, slash);
}

/** The last component of a path; the whole path when it has none ("/"). */
export function folderName(path: string): string {
  const parts = path.split('/').filter((part) => part !== '');
  return parts.at(-1) ?? path;
}

/** A subfolder row's text: its path below the parent, or its own name when it is not below it. */
export function subfolderLabel(path: string, parent: string): string {
  const child = directoryKey(path);
  const base = subtreePrefix(parent);
  if (child.startsWith(base) && child.length > base.length) return child.slice(base.length);
  return folderName(path);
}
