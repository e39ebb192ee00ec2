// Steps through the list against the display. A held arrow key repeats faster than a large list can be
// shown; were every repeat a step of its own, the steps would queue behind the screen and the viewer would
// keep going long after the key was let go. So a step runs at once only when none is on its way to the
// screen; presses that arrive meanwhile merge into one pending step, which runs once the screen has caught
// up and is drawn once. A pending step moves by the separate presses it merged (the other way counts
// back), so quick presses all count however slow the screen; a held key's repeats add at most one step to
// it, so the viewer stops within one step of the last repeat.
//
// The repeats may also queue before they reach the page: a web view that hands its page one key event at
// a time, each once the one before has been handled, delivers a held key's repeats one per step, long
// after they were pressed. So a repeat is placed by when it was pressed, not when it arrived: one pressed
// before the latest step in its direction began is already part of that step. A separate press was meant,
// however late it arrives, and always counts.
//
// Letting go of a held key drops a pending step made of its repeats alone: the page hears of the release
// only once every press before it has been handled, so a step still pending then would be shown after the
// key was up, and one more on its way to the screen is all a release should cost.

export type StepDirection = -1 | 1;

/** The longest the screen's last step holds back the next one (`stepPause`). */
export const MAX_STEP_PAUSE_MS = 250;

/**
 * How long the pending step waits once the screen has shown the one before: as long as that one took to
 * reach the screen, up to MAX_STEP_PAUSE_MS. While a step is drawn the page handles no key event, and the
 * web view hands over those that queued meanwhile one at a time; taken at once, the pending step would be
 * drawn again before they arrive, so each press behind a slow screen would be drawn as a step of its own.
 * Waiting as long as the step took lets them arrive and merge, so the screen draws the item they add up to.
 */
export function stepPause(tookMs: number): number {
  return Math.min(Math.max(0, tookMs), MAX_STEP_PAUSE_MS);
}

/**
 * Older than this, a repeat's stamp cannot be of a queued press: it is on another clock, so "now" is used.
 * A queue behind a slow screen can hold a held key's repeats for seconds.
 */
const STAMP_TRUSTED_MS = 60_000;

export class StepMerger {
  private showing = false;
  /** The pending step: how many items it moves, the sign giving the direction; 0 when none is pending. */
  private pending = 0;
  /** Every press merged into the pending step was a held key's repeat. */
  private pendingRepeats = false;
  /** The latest step taken: its direction and when it began. */
  private last: { direction: StepDirection; at: number } | null = null;
  /** How far the presses' stamps have run ahead of their handling: no press is handled before it is pressed. */
  private ahead = 0;

  /**
   * A press, pressed at `pressedAt` and handled at `now` (one clock), `repeat` when the held key repeated
   * it: the items to move now (by sign, the direction), or null when it merged into the pending step or
   * into one already taken.
   */
  press(direction: StepDirection, pressedAt: number, now: number, repeat = false): number | null {
    this.ahead = Math.max(this.ahead, pressedAt - now);
    if (repeat && this.last !== null && this.last.direction === direction) {
      const at = now - pressedAt < STAMP_TRUSTED_MS ? pressedAt - this.ahead : now;
      if (at < this.last.at) return null;
    }
    if (!this.showing) {
      this.showing = true;
      this.last = { direction, at: now };
      return direction;
    }
    if (!repeat) {
      this.pending += direction;
      this.pendingRepeats = false;
    } else if (Math.sign(this.pending) !== direction) {
      // A repeat only makes sure the pending step goes its way: held, the key never moves further ahead.
      if (this.pending === 0) this.pendingRepeats = true;
      this.pending += direction;
    }
    if (this.pending === 0) this.pendingRepeats = false;
    return null;
  }

  /**
   * Items a step could not move (the list ended before them) join the pending step, to be taken from where
   * that step landed.
   */
  carry(items: number): void {
    if (items === 0) return;
    this.pending += items;
    this.pendingRepeats = false;
  }

  /** The arrow key was let go: a pending step of its repeats alone is not taken. */
  release(): void {
    if (this.pendingRepeats) this.pending = 0;
    this.pendingRepeats = false;
  }

  /** Forgets the pending step (the one on its way still counts until the screen has shown it). */
  drop(): void {
    this.pending = 0;
    this.pendingRepeats = false;
  }

  /** The last step is on screen (or came to nothing) at `now`: the pending step to take now, if any. */
  shown(now: number): number | null {
    const next = this.pending;
    this.pending = 0;
    this.pendingRepeats = false;
    if (next === 0) {
      this.showing = false;
      return null;
    }
    this.last = { direction: next > 0 ? 1 : -1, at: now };
    return next;
  }

  /** Whether a press now would wait for the screen. */
  get busy(): boolean {
    return this.showing;
  }
}
