// The title bar's search text and the query the gallery filters by, which follows it 300 ms after the
// last change.
import { Listeners } from './listeners';

export const SEARCH_DELAY_MS = 300;

export class SearchText {
  private text = '';
  private query = '';
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly listeners = new Listeners();

  getText = (): string => this.text;
  /** The text as the gallery's filter sees it. */
  getQuery = (): string => this.query;

  subscribe = this.listeners.subscribe;

  setText(text: string): void {
    if (text === this.text) return;
    this.text = text;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      if (this.query === this.text) return;
      this.query = this.text;
      this.listeners.emit();
    }, SEARCH_DELAY_MS);
    this.listeners.emit();
  }

  /** Sets the text and the query at once, without the delay (a gallery state put back as it was). */
  restore(text: string, query: string): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (text === this.text && query === this.query) return;
    this.text = text;
    this.query = query;
    this.listeners.emit();
  }

  dispose(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
