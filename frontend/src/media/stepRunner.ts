// Takes the steps of a list shown one item (or spread) at a time against the screen, as `StepMerger`
// merges the presses: a press on a resting screen steps at once; presses that come while a step is on its
// way merge into one pending step, taken once the screen has shown the one before. A pending step is
// "passing": its item is only on the way to where the presses rest, so its owner shows it without loading
// what it holds, and loads that once the steps come to rest ("settled").
import { afterNextFrame } from '../common/frames';
import { StepMerger, stepPause, type StepDirection } from './stepping';

export interface StepTarget {
  /**
   * Moves `items` along the list (by sign, the direction): true when it moved and the move is drawn by
   * the next frame, a promise when the list moves first, false when there is nothing that way.
   * `onTheWay` when it is the pending step.
   */
  move(items: number, onTheWay: boolean): boolean | Promise<void>;
  /** Whether a step is on its way to the screen; told after every press and rest, also once closed. */
  busy?(busy: boolean): void;
  /** Whether no step is on its way; not told once closed. */
  resting(resting: boolean): void;
  /** A pending step is about to be taken (true), or the steps came to rest after one (false). */
  passing(passing: boolean): void;
  /** The steps came to rest after passing items on their way. */
  settled?(): void;
}

export class StepRunner {
  private readonly merger = new StepMerger();
  // Once closed, the pending steps are dropped: taken later, they would move whatever the page shows by then.
  private closed = false;
  // Whether a step on the way was taken since the steps last came to rest.
  private passed = false;

  constructor(private readonly target: StepTarget) {}

  /** A press made at `pressedAt` (its event's stamp, the page's clock); `repeat` for a held key's repeat. */
  press(direction: StepDirection, pressedAt: number, repeat: boolean): void {
    const now = this.merger.press(direction, pressedAt, performance.now(), repeat);
    if (now !== null) this.run(now, false);
    this.mark();
  }

  /** The key was let go. */
  release(): void {
    this.merger.release();
  }

  /** Items a move could not take (the list ended before them) join the pending step. */
  carry(items: number): void {
    this.merger.carry(items);
  }

  /** Forgets the pending step: the step on its way still reaches the screen, and the steps rest there. */
  drop(): void {
    this.merger.drop();
  }

  /** While the list is shown: the function that closes it to steps. */
  open(): () => void {
    this.closed = false;
    return () => {
      this.closed = true;
    };
  }

  get busy(): boolean {
    return this.merger.busy;
  }

  private mark(): void {
    this.target.busy?.(this.merger.busy);
    if (this.closed) return;
    this.target.resting(!this.merger.busy);
    if (this.merger.busy || !this.passed) return;
    this.passed = false;
    this.target.passing(false);
    this.target.settled?.();
  }

  private run(items: number, onTheWay: boolean): void {
    const began = performance.now();
    // Told before the step so that the item it lands on is never drawn with its media.
    if (onTheWay) {
      this.passed = true;
      this.target.passing(true);
    }
    const moved = this.closed ? false : this.target.move(items, onTheWay);
    const takeNext = () => {
      if (this.closed) return;
      const next = this.merger.shown(performance.now());
      if (next !== null) this.run(next, true);
      else this.mark();
    };
    const caughtUp = () => {
      if (!this.closed) setTimeout(takeNext, stepPause(performance.now() - began));
    };
    if (moved === false) takeNext();
    else if (moved === true) afterNextFrame(caughtUp);
    else void moved.then(() => afterNextFrame(caughtUp), takeNext);
  }
}
