// The reader screen's rules without a view: when the bars and the pointer come back, which way a click or
// a wheel turns, what a press on the blank or direction buttons changes, and the status line.
import type { ReadingHistory } from '../media/archiveClient';
import type { ReadingDirection } from './readerModel';
import { defaultSpreadOffset, type ComicSpreadOffset } from './spreads';

/** The bars and, in full screen, the pointer hide after this long without a move. */
export const BARS_HIDE_MS = 2500;
/** Wheel notches closer together than this turn one page, not several. */
export const WHEEL_GAP_MS = 160;
/** A hidden pointer stays hidden while it moves less than this from where it hid. */
export const POINTER_SLACK_PX = 8;
const TOP_BAR_REACH_PX = 75;
const BOTTOM_BAR_REACH_PX = 85;

export type Step = 'next' | 'prev';

/** A pointer this near the top or the bottom edge shows the bars. */
export function revealsBars(y: number, viewportHeight: number): boolean {
  return y <= TOP_BAR_REACH_PX || y >= viewportHeight - BOTTOM_BAR_REACH_PX;
}

/** Whether the pointer moved far enough from where it was hidden to be shown again. */
export function pointerReturns(hiddenAt: { x: number; y: number }, x: number, y: number): boolean {
  return Math.hypot(x - hiddenAt.x, y - hiddenAt.y) >= POINTER_SLACK_PX;
}

/** A click on the pages: the half toward which the book reads turns forward. */
export function clickStep(x: number, box: { left: number; width: number }, rightToLeft: boolean): Step {
  const leftHalf = x < box.left + box.width / 2;
  return leftHalf === rightToLeft ? 'next' : 'prev';
}

/** A wheel event counts unless it comes within the gap after the last one that counted. */
export function wheelCounts(now: number, lastCounted: number): boolean {
  return now - lastCounted >= WHEEL_GAP_MS;
}

/** A wheel notch that counts: down turns forward, up back, sideways not at all. */
export function wheelStep(deltaY: number): Step | null {
  if (deltaY > 0) return 'next';
  if (deltaY < 0) return 'prev';
  return null;
}

export function otherDirection(direction: ReadingDirection): ReadingDirection {
  return direction === 'right_to_left' ? 'left_to_right' : 'right_to_left';
}

/** The blank-page keys after a press on the button at `key`: added when absent, removed when there. */
export function toggledBlankKeys(keys: readonly string[], key: string): string[] {
  return keys.includes(key) ? keys.filter((k) => k !== key) : [...keys, key];
}

/** The offsets a folder opens with: its stored record when the reader knows its version, else none. */
export function storedOffsetsOf(record: ReadingHistory | undefined): ComicSpreadOffset {
  return record?.spread_offset && record.spread_offset.version === 1 ? record.spread_offset : defaultSpreadOffset();
}

/** The footer's status: a failed load says so before a failed save. */
export function offsetStatusText(loadFailed: boolean, saveFailed: boolean): string | null {
  if (loadFailed) return '見開き設定を読み込めませんでした';
  if (saveFailed) return '見開き設定を保存できませんでした';
  return null;
}
