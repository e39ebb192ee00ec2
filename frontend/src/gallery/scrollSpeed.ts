// How fast the grid scrolls: fast above 150 px per 100 ms unless the wheel moves it, for 80 ms after the
// last fast scroll event.
import { Listeners } from '../common/listeners';

export const FAST_SPEED = 150;
export const WHEEL_ACTIVE_MS = 150;
export const FAST_HOLD_MS = 80;

export class ScrollSpeed {
  private lastTop: number | null = null;
  private lastTime = 0;
  private wheelUntil = -Infinity;
  private fastTimer: ReturnType<typeof setTimeout> | null = null;
  private fast = false;
  private readonly listeners = new Listeners();

  subscribe = this.listeners.subscribe;
  isFast = (): boolean => this.fast;

  /** `now` in milliseconds, from the event's time stamp. */
  wheel(now: number): void {
    this.wheelUntil = now + WHEEL_ACTIVE_MS;
  }

  scroll(scrollTop: number, now: number): void {
    const last = this.lastTop;
    const elapsed = Math.max(1, now - this.lastTime);
    this.lastTop = scrollTop;
    this.lastTime = now;
    if (last === null || now < this.wheelUntil) return;
    if ((Math.abs(scrollTop - last) / elapsed) * 100 > FAST_SPEED) this.markFast();
  }

  dispose(): void {
    if (this.fastTimer !== null) clearTimeout(this.fastTimer);
    this.fastTimer = null;
  }

  private markFast(): void {
    if (this.fastTimer !== null) clearTimeout(this.fastTimer);
    this.fastTimer = setTimeout(() => {
      this.fastTimer = null;
      this.fast = false;
      this.listeners.emit();
    }, FAST_HOLD_MS);
    if (!this.fast) {
      this.fast = true;
      this.listeners.emit();
    }
  }
}
