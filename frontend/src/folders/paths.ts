// The folder views' path tests: containment with or without letter case, names and subfolder labels.

function folderKey(path: string, foldCase: boolean): string {
  const slashed = path.replace(/\\/g, '/').replace(/\/+$/, '');
  return foldCase ? slashed.toLowerCase() : slashed;
}

/** True when `a` is `b` or lies below it; separators of either kind, trailing ones ignored. */
export function sameOrInside(a: string, b: string, foldCase = true): boolean {
  const ka = folderKey(a, foldCase);
  const kb = folderKey(b, foldCase);
  return ka === kb || ka.startsWith(`${kb}/`);
}

/** Either one holds the other. */
export function overlapping(a: string, b: string): boolean {
  return sameOrInside(a, b) || sameOrInside(b, a);
}

export interface FolderItemRef {
  directory?: string | null;
  archive_entry?: string | null;
}

/** Archive entries belong to their archive, not to the folder the archive lies in. */
export function itemInFolder(item: FolderItemRef, folder: string): boolean {
  if (typeof item.archive_entry === 'string') return false;
  return typeof item.directory === 'string' && item.directory !== '' && sameOrInside(item.directory, folder);
}

/** The last component of a path (split at either slash); the whole path when that is empty. */
export function folderName(path: string): string {
  const parts = path.split(/[\\/]/).filter((part) => part !== '');
  return parts.at(-1) ?? path;
}

/** A subfolder row's text: its path below the parent, or its own name when it is not below it. */
export function subfolderLabel(path: string, parent: string): string {
  const child = folderKey(path, false);
  const base = folderKey(parent, false);
  if (child.startsWith(`${base}/`)) return child.slice(base.length + 1);
  return folderName(path);
}

export function subfolderIndent(depth: number): number {
  return Math.min(depth * 8, 36) + 4;
}
