// The page's short notices: one status line at a time, shown for 6.4 seconds.
import { Listeners } from '../common/listeners';

export const NOTICE_DURATION_MS = 6_400;

export class NoticeController {
  private message: string | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly listeners = new Listeners();

  get = (): string | null => this.message;

  subscribe = this.listeners.subscribe;

  /** Shows `message`, replacing the one on show and starting its time anew. */
  show = (message: string): void => {
    if (this.timer !== null) clearTimeout(this.timer);
    this.message = message;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.message = null;
      this.listeners.emit();
    }, NOTICE_DURATION_MS);
    this.listeners.emit();
  };

  dispose(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
