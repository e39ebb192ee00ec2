// The page-wide registry of decoded pictures: for each URL the picture elements made for it and whether
// each has finished decoding, so that a picture decoded ahead shows at once when its item comes up.
import { afterNextFrame } from '../common/frames';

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
 * Pictures decoded ahead: one element per wanted URL, registered and decoded; those no longer wanted are
 * released (source emptied, registry entry removed). They are fetched and decoded one at a time, nearest
 * first, each after a frame once the one before has decoded (or failed): a large picture's decoding holds
 * the page's main thread, and so do several at once for longer than a key press should wait.
 */
export class PicturePreloader {
  /** The elements made so far, by URL. */
  private readonly held = new Map<string, HTMLImageElement>();
  /** Wanted URLs not started yet, nearest first. */
  private waiting: string[] = [];
  /** The URL being fetched and decoded, if any. */
  private running: string | null = null;
  /** A frame is awaited before the next one starts. */
  private scheduled = false;

  constructor(
    private readonly registry: DecodedPictureRegistry = decodedPictures,
    private readonly makeImage: () => HTMLImageElement = () => new Image(),
  ) {}

  isPreloaded(url: string): boolean {
    return this.held.has(url);
  }

  /** Every wanted URL, started or waiting. */
  urls(): string[] {
    return [...this.held.keys(), ...this.waiting];
  }

  want(urls: readonly string[]): void {
    const wanted = new Set(urls);
    for (const url of [...this.held.keys()]) if (!wanted.has(url)) this.release(url);
    this.waiting = [...wanted].filter((url) => !this.held.has(url));
    this.startNext();
  }

  /** Starts nothing more until the next `want`; what is already on its way goes on. */
  hold(): void {
    this.waiting = [];
  }

  releaseAll(): void {
    this.waiting = [];
    for (const url of [...this.held.keys()]) this.release(url);
  }

  private startNext(): void {
    if (this.running !== null || this.scheduled) return;
    const url = this.waiting.shift();
    if (url === undefined) return;
    const element = this.makeImage();
    element.decoding = 'async';
    this.held.set(url, element);
    this.running = url;
    this.registry.register(url, element, false);
    const finished = () => {
      if (this.running !== url || this.held.get(url) !== element) return;
      this.running = null;
      this.scheduled = true;
      afterNextFrame(() => {
        this.scheduled = false;
        this.startNext();
      });
    };
    element.onload = () => {
      decodePicture(element).then(() => {
        if (this.held.get(url) === element) this.registry.register(url, element, true);
        finished();
      }, finished);
    };
    element.onerror = finished;
    element.src = url;
  }

  private release(url: string): void {
    const element = this.held.get(url);
    this.held.delete(url);
    if (this.running === url) this.running = null;
    if (!element) return;
    element.onload = null;
    element.onerror = null;
    element.removeAttribute('src');
    this.registry.unregister(url, element);
  }
}
