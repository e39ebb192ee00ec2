// Stepping through the viewer's list: which neighbours exist, where the next button sits, and the wheel
// rule that turns a burst of wheel ticks into one step.

export const WHEEL_INTERVAL_MS = 200;
export const WHEEL_THRESHOLD = 15;

/** The next button keeps clear of the info panel while it is open. */
export const NEXT_BUTTON_RIGHT_PANEL_OPEN = 336;
export const NEXT_BUTTON_RIGHT = 16;

export function nextButtonRight(infoOpen: boolean): number {
  return infoOpen ? NEXT_BUTTON_RIGHT_PANEL_OPEN : NEXT_BUTTON_RIGHT;
}

export interface Position {
  index: number;
  hasPrevious: boolean;
  hasNext: boolean;
}

/** The item's place in the list; an item that is not in it has neither neighbour. */
export function positionOf(list: readonly { id: string }[], id: string): Position {
  const index = list.findIndex((entry) => entry.id === id);
  return { index, hasPrevious: index > 0, hasNext: index >= 0 && index < list.length - 1 };
}

/**
 * One step per 200 ms at most: an event less than 200 ms after the last accepted one is ignored, and an
 * accepted event steps only when its vertical delta passes 15 in either direction.
 */
export class WheelGate {
  private lastAccepted = Number.NEGATIVE_INFINITY;

  step(deltaY: number, timeStamp: number): -1 | 0 | 1 {
    if (timeStamp - this.lastAccepted < WHEEL_INTERVAL_MS) return 0;
    const direction = deltaY > WHEEL_THRESHOLD ? 1 : deltaY < -WHEEL_THRESHOLD ? -1 : 0;
    if (direction !== 0) this.lastAccepted = timeStamp;
    return direction;
  }
}
