// Folder paths as the page compares them: slashes for back-slashes, lower case, no trailing slash.
export function folderKey(path: string): string {
  const key = path.replace(/\\/g, '/').toLowerCase().replace(/\/+$/, '');
  return key === '' && path !== '' ? '/' : key;
}

/** Whether `directory` is the folder or lies below it. */
export function isInFolder(directory: string | null | undefined, folder: string): boolean {
  if (typeof directory !== 'string') return false;
  const dir = folderKey(directory);
  const root = folderKey(folder);
  if (dir === root) return true;
  return dir.startsWith(root === '/' ? '/' : `${root}/`);
}
