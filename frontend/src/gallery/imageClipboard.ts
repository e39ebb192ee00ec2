// Putting a picture on the clipboard: its bytes with their own type, or else redrawn as PNG.
async function asPng(blob: Blob): Promise<Blob> {
  const bitmap = await createImageBitmap(blob);
  const canvas = document.createElement('canvas');
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  canvas.getContext('2d')?.drawImage(bitmap, 0, 0);
  return new Promise((resolve, reject) => canvas.toBlob((png) => (png ? resolve(png) : reject(new Error('no PNG'))), 'image/png'));
}

/** Copies the picture at `url`; answers whether the clipboard took it. */
export async function copyImageFromUrl(url: string): Promise<boolean> {
  try {
    const blob = await (await fetch(url)).blob();
    try {
      await navigator.clipboard.write([new ClipboardItem({ [blob.type]: blob })]);
    } catch {
      // Clipboards take few types besides PNG.
      await navigator.clipboard.write([new ClipboardItem({ 'image/png': await asPng(blob) })]);
    }
    return true;
  } catch {
    return false;
  }
}
