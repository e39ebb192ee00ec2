// Steps through the list against the display. A held arrow key repeats faster than a large list can be
// shown; were every press a step of its own, the steps would queue behind the screen and the viewer would
// keep going long after the key was let go. So a step runs at once only when none is on its way to the
// screen; presses that arrive meanwhile, repeated or not, merge into one pending step (the latest
// direction wins), which runs once the screen has caught up. The viewer thus stops within one step of the
// last press.

export type StepDirection = -1 | 1;

export class StepMerger {
  private showing = false;
  private pending: StepDirection | null = null;

  /** A press: the step to take now, or null when it merged into the pending one. */
  press(direction: StepDirection): StepDirection | null {
    if (!this.showing) {
      this.showing = true;
      return direction;
    }
    this.pending = direction;
    return null;
  }

  /** The last step is on screen (or came to nothing): the pending step to take now, if any. */
  shown(): StepDirection | null {
    const next = this.pending;
    this.pending = null;
    if (next === null) this.showing = false;
    return next;
  }

  /** Whether a press now would wait for the screen. */
  get busy(): boolean {
    return this.showing;
  }
}
