// Presses against the display, as a table: "→" and "←" are presses, "|" is the screen catching up, "^" the
// arrow key let go; the result lists the steps taken, in order, a step that moves several items with their
// number ("→3"). "@N" sets the clock to N ms, and a press may carry the time it was pressed ("→40"); one
// without is pressed as it is handled. A press marked "r" ("→r", "→40r") is the held key's repeat.
import { describe, expect, it } from 'vitest';
import { StepMerger } from './stepping';

function run(events: string): string {
  const merger = new StepMerger();
  const steps: string[] = [];
  const take = (step: number | null) => {
    if (step === null) return;
    const arrow = step > 0 ? '→' : '←';
    steps.push(Math.abs(step) === 1 ? arrow : `${arrow}${Math.abs(step)}`);
  };
  let clock = 0;
  for (const [, arrow, stamp, repeat, time] of events.matchAll(/([→←|^])(\d*)(r?)|@(\d+)/g)) {
    if (time !== undefined) clock = Number(time);
    else if (arrow === '|') take(merger.shown(clock));
    else if (arrow === '^') merger.release();
    else take(merger.press(arrow === '→' ? 1 : -1, stamp ? Number(stamp) : clock, clock, repeat === 'r'));
  }
  return steps.join(' ');
}

describe('merging presses into one pending step', () => {
  it.each([
    ['a press on an idle screen steps at once', '→', '→'],
    ['separate presses, each shown before the next, step each', '→|→|←|', '→ → ←'],
    ['a press while a step is shown waits for the screen', '→→', '→'],
    ['and is taken once the screen caught up', '→→|', '→ →'],
    ['separate presses while one step is shown move by their number, drawn once', '→→→→|', '→ →3'],
    ['three presses 30 ms apart while a step takes 100 ms move three', '@0 → @30 → @60 → @100 | @200 |', '→ →2'],
    ['presses the other way count back', '→→→←|', '→ →'],
    ['presses that cancel out leave nothing pending', '→→←|→', '→ →'],
    ['twenty repeats while one step is shown make one more step', '→' + '→r'.repeat(20) + '|', '→ →'],
    ['a held key steps once per screen, never more', '→→r→r|→r→r→r|→r→r→r|', '→ → → →'],
    ['a repeat adds nothing to separate presses its way', '→→→r→r|', '→ →'],
    ['a repeat the other way takes one back', '→←←→r|', '→ ←'],
    ['after the held key ends at most one step follows', '→→r→r|→r→r→r||||', '→ → →'],
    ['a screen that caught up with nothing pending leaves the merger idle', '→||→', '→ →'],
    ['repeats pressed before the step began are part of it, however late they arrive', '@100 →90 →95r @200 | →98r →99r |', '→'],
    ['separate presses pressed before the step began still count, however late they arrive', '@100 →90 →95 @200 | →98 @300 |', '→ → →'],
    ['a repeat queued for seconds behind a slow screen is still placed by its stamp', '@2000 →1000 @2500 | →1500r', '→'],
    ['a repeat pressed while the step was shown is the next step', '@100 →90 @200 | →150r →160r @300 | →170r', '→ →'],
    ['a repeat the other way is never part of the step before it', '@100 →90 @200 | ←95r', '→ ←'],
    ['stamps running ahead of the page clock are read back by the most they ran ahead', '@100 →150 @200 | →230r @300 | →240r', '→ →'],
    ['a stamp of another clock, long before any step, counts as pressed on handling', '@100000 → @100100 | →5r', '→ →'],
    ["letting go drops a pending step of the held key's repeats", '→→r→r^|', '→'],
    ['and the next press after it steps again', '→→r^|→', '→ →'],
    ['a pending press of its own outlives the release', '→→^|', '→ →'],
    ['so do presses merged with repeats, before them or after', '→→→r^|| →→r→^|', '→ → → →2'],
    ['a release with nothing pending leaves the step on its way', '→^|', '→'],
    ['repeats pending after an earlier release are dropped by the next one', '→→r^|→→r^|', '→ →'],
  ])('%s', (_name, events, steps) => {
    expect(run(events)).toBe(steps);
  });

  it('is busy from a step until the screen caught up with nothing pending', () => {
    const merger = new StepMerger();
    expect(merger.busy).toBe(false);
    merger.press(1, 0, 0);
    merger.press(1, 0, 0);
    expect(merger.busy).toBe(true);
    merger.shown(0);
    expect(merger.busy).toBe(true);
    merger.shown(0);
    expect(merger.busy).toBe(false);
  });
});

// A web view that hands the page one key event at a time, each once the one before has been handled:
// while a step is drawn nothing is handled, so a held key's repeats (every press after the first) reach
// the page one per step, each after the screen caught up, and queue ever longer when the key repeats faster
// than the screen draws.
function hold(repeatMs: number, drawMs: number, presses: number) {
  const merger = new StepMerger();
  const begun: number[] = [];
  let free = 0;
  for (let n = 0; n < presses; n++) {
    const pressedAt = n * repeatMs;
    let now = Math.max(pressedAt, free);
    for (let step = merger.press(1, pressedAt, now, n > 0); step !== null; step = merger.shown(now)) {
      begun.push(now);
      now += drawMs;
    }
    free = now;
  }
  const releasedAt = presses * repeatMs;
  return { steps: begun.length, afterRelease: begun.filter((at) => at > releasedAt).length };
}

describe('a held key whose repeats queue before the page', () => {
  it.each([
    ['the screen slower than the repeats', 36, 60, 84],
    ['the screen far slower than the repeats', 36, 250, 84],
    ['the screen just slower than the repeats', 36, 37, 200],
    ['the screen faster than the repeats', 36, 20, 84],
  ])('%s: steps through and takes at most one step after the release', (_name, repeatMs, drawMs, presses) => {
    const { steps, afterRelease } = hold(repeatMs, drawMs, presses);
    expect(steps).toBeGreaterThanOrEqual(Math.min(presses, Math.floor((presses * repeatMs) / drawMs)));
    expect(afterRelease).toBeLessThanOrEqual(1);
  });
});
