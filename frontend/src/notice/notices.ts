// The page's short notices: one status line at a time, shown for 6.4 seconds.
import { Listeners } from '../common/listeners';

export const NOTICE_DURATION_MS = 6_400;

export class NoticeController {
  private message: string | null = null;
  private shown = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly listeners = new Listeners();

  get = (): string | null => this.message;

  subscribe = this.listeners.subscribe;

  /**
   * Shows `message`, replacing the one on show and starting its time anew. Answers the notice's number,
   * by which its sender may take it away before its time.
   */
  show = (message: string): number => {
    if (this.timer !== null) clearTimeout(this.timer);
    this.message = message;
    const shown = ++this.shown;
    this.timer = setTimeout(() => this.withdraw(shown), NOTICE_DURATION_MS);
    this.listeners.emit();
    return shown;
  };

  /** Takes the notice numbered `shown` away, if it is still the one on show; a newer notice stays. */
  withdraw = (shown: number): void => {
    if (shown !== this.shown || this.message === null) return;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.message = null;
    this.listeners.emit();
  };

  dispose(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
