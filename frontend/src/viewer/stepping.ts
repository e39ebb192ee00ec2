// Steps through the list against the display. A held arrow key repeats faster than a large list can be
// shown; were every press a step of its own, the steps would queue behind the screen and the viewer would
// keep going long after the key was let go. So a step runs at once only when none is on its way to the
// screen; presses that arrive meanwhile, repeated or not, merge into one pending step (the latest
// direction wins), which runs once the screen has caught up. The viewer thus stops within one step of the
// last press.
//
// The presses may also queue before they reach the page: a web view that hands its page one key event
// at a time, each once the one before has been handled, delivers a held key's repeats one per step, long
// after they were pressed. So a press is placed by when it was pressed, not when it arrived: one pressed
// before the latest step in its direction began is already part of that step.
//
// Letting go of a held key drops a pending step made of its repeats alone: the page hears of the release
// only once every press before it has been handled, so a step still pending then would be shown after the
// key was up, and one more on its way to the screen is all a release should cost. A press of its own is
// never dropped: it was meant.

export type StepDirection = -1 | 1;

/** Older than this, a press's stamp cannot be of a queued press: it is on another clock, so "now" is used. */
const STAMP_TRUSTED_MS = 60_000;

export class StepMerger {
  private showing = false;
  private pending: StepDirection | null = null;
  /** Every press merged into the pending step was a held key's repeat. */
  private pendingRepeats = false;
  /** The latest step taken: its direction and when it began. */
  private last: { direction: StepDirection; at: number } | null = null;
  /** How far the presses' stamps have run ahead of their handling: no press is handled before it is pressed. */
  private ahead = 0;

  /**
   * A press, pressed at `pressedAt` and handled at `now` (one clock), `repeat` when the held key repeated
   * it: the step to take now, or null when it merged into the pending step or into one already taken.
   */
  press(direction: StepDirection, pressedAt: number, now: number, repeat = false): StepDirection | null {
    this.ahead = Math.max(this.ahead, pressedAt - now);
    const at = now - pressedAt < STAMP_TRUSTED_MS ? pressedAt - this.ahead : now;
    if (this.last !== null && this.last.direction === direction && at < this.last.at) return null;
    if (!this.showing) {
      this.showing = true;
      this.last = { direction, at: now };
      return direction;
    }
    this.pendingRepeats = (this.pending === null || this.pendingRepeats) && repeat;
    this.pending = direction;
    return null;
  }

  /** The arrow key was let go: a pending step of its repeats alone is not taken. */
  release(): void {
    if (this.pending !== null && this.pendingRepeats) this.pending = null;
  }

  /** The last step is on screen (or came to nothing) at `now`: the pending step to take now, if any. */
  shown(now: number): StepDirection | null {
    const next = this.pending;
    this.pending = null;
    if (next === null) this.showing = false;
    else this.last = { direction: next, at: now };
    return next;
  }

  /** Whether a press now would wait for the screen. */
  get busy(): boolean {
    return this.showing;
  }
}
