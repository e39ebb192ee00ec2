// Which preloaded pictures have finished decoding, so that a page decoded ahead shows without a spinner.
import type { DecodedPictureRegistry } from './preload';

export class DecodedPictures implements DecodedPictureRegistry {
  private readonly decoded = new Map<string, Set<HTMLImageElement>>();

  register(url: string, element: HTMLImageElement): void {
    const done = () => {
      if (element.getAttribute('src') !== url) return;
      const set = this.decoded.get(url) ?? new Set();
      set.add(element);
      this.decoded.set(url, set);
    };
    const decoding = typeof element.decode === 'function' ? element.decode() : Promise.resolve();
    decoding.then(done, () => undefined);
  }

  withdraw(url: string, element: HTMLImageElement): void {
    const set = this.decoded.get(url);
    if (!set) return;
    set.delete(element);
    if (set.size === 0) this.decoded.delete(url);
  }

  isReady(url: string): boolean {
    return this.decoded.has(url);
  }
}

export const comicPictures = new DecodedPictures();
