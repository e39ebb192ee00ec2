// Presses against the display, as a table: "→" and "←" are presses, "|" is the screen catching up; the
// result lists the steps taken, in order.
import { describe, expect, it } from 'vitest';
import { StepMerger, type StepDirection } from './stepping';

function run(events: string): string {
  const merger = new StepMerger();
  const steps: string[] = [];
  const take = (step: StepDirection | null) => step !== null && steps.push(step === 1 ? '→' : '←');
  for (const event of events.replace(/ /g, '')) {
    if (event === '|') take(merger.shown());
    else take(merger.press(event === '→' ? 1 : -1));
  }
  return steps.join('');
}

describe('merging presses into one pending step', () => {
  it.each([
    ['a press on an idle screen steps at once', '→', '→'],
    ['separate presses, each shown before the next, step each', '→|→|←|', '→→←'],
    ['a press while a step is shown waits for the screen', '→→', '→'],
    ['and is taken once the screen caught up', '→→|', '→→'],
    ['twenty repeats while one step is shown make one more step', '→' + '→'.repeat(20) + '|', '→→'],
    ['a held key steps once per screen, never more', '→→→|→→→|→→→|', '→→→→'],
    ['after the release at most one step follows', '→→→|→→→||||', '→→→'],
    ['the latest direction wins the pending step', '→→←|', '→←'],
    ['presses that cancel out still leave the latest one', '→←→←|', '→←'],
    ['a screen that caught up with nothing pending leaves the merger idle', '→||→', '→→'],
  ])('%s', (_name, events, steps) => {
    expect(run(events)).toBe(steps);
  });

  it('is busy from a step until the screen caught up with nothing pending', () => {
    const merger = new StepMerger();
    expect(merger.busy).toBe(false);
    merger.press(1);
    merger.press(1);
    expect(merger.busy).toBe(true);
    merger.shown();
    expect(merger.busy).toBe(true);
    merger.shown();
    expect(merger.busy).toBe(false);
  });
});
