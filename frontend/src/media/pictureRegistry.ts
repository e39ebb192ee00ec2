// The page-wide registry of decoded pictures: for each URL the picture elements made for it and whether
// each has finished decoding, so that a picture decoded ahead shows at once when its item comes up.

/** What the viewer and the comic reader each hold decoded ahead at most, by estimated decoded size. */
export const PRELOAD_BUDGET_BYTES = 96 * 1024 * 1024;

interface Entry {
  element: HTMLImageElement;
  decoded: boolean;
}

/** The element still shows this URL (it may have been pointed elsewhere or emptied since). */
function shows(element: HTMLImageElement, url: string): boolean {
  return element.getAttribute('src') === url || element.src === url;
}

export class DecodedPictureRegistry {
  private readonly entries = new Map<string, Entry[]>();

  register(url: string, element: HTMLImageElement, decoded: boolean): void {
    const list = this.entries.get(url) ?? [];
    const entry = list.find((e) => e.element === element);
    if (entry) entry.decoded ||= decoded;
    else list.push({ element, decoded });
    this.entries.set(url, list);
  }

  unregister(url: string, element?: HTMLImageElement): void {
    const list = this.entries.get(url);
    if (!list) return;
    const rest = element ? list.filter((e) => e.element !== element) : [];
    if (rest.length === 0) this.entries.delete(url);
    else this.entries.set(url, rest);
  }

  /** A URL is ready when one of its elements has decoded, still shows it, is complete and has a width. */
  isReady(url: string): boolean {
    return (this.entries.get(url) ?? []).some(
      ({ element, decoded }) => decoded && shows(element, url) && element.complete && element.naturalWidth > 0,
    );
  }

  has(url: string): boolean {
    return this.entries.has(url);
  }
}

export const decodedPictures = new DecodedPictureRegistry();

/** Decodes a loaded picture off the page's rendering; a browser without `decode` has decoded on load. */
export function decodePicture(element: HTMLImageElement): Promise<void> {
  return typeof element.decode === 'function' ? element.decode() : Promise.resolve();
}

/**
 * The viewer's preloaded pictures: one element per wanted URL, registered and decoded; those no longer
 * wanted are released (source emptied, registry entry removed).
 */
export class PicturePreloader {
  private readonly held = new Map<string, HTMLImageElement>();

  constructor(
    private readonly registry: DecodedPictureRegistry = decodedPictures,
    private readonly makeImage: () => HTMLImageElement = () => new Image(),
  ) {}

  isPreloaded(url: string): boolean {
    return this.held.has(url);
  }

  urls(): string[] {
    return [...this.held.keys()];
  }

  want(urls: readonly string[]): void {
    const wanted = new Set(urls);
    for (const url of [...this.held.keys()]) if (!wanted.has(url)) this.release(url);
    for (const url of wanted) {
      if (this.held.has(url)) continue;
      const element = this.makeImage();
      element.decoding = 'async';
      this.held.set(url, element);
      this.registry.register(url, element, false);
      element.onload = () => {
        decodePicture(element).then(
          () => {
            if (this.held.get(url) === element) this.registry.register(url, element, true);
          },
          () => {},
        );
      };
      element.src = url;
    }
  }

  releaseAll(): void {
    for (const url of [...this.held.keys()]) this.release(url);
  }

  private release(url: string): void {
    const element = this.held.get(url);
    this.held.delete(url);
    if (!element) return;
    element.onload = null;
    element.removeAttribute('src');
    this.registry.unregister(url, element);
  }
}
