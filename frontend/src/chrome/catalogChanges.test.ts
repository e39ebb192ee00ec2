// The catalog's changes told to the counts: at once after a quiet second, at most once a second while
// they come, and always once after the last.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CATALOG_CHANGE_EVENTS, CatalogChanges, COUNTS_INTERVAL_MS } from './catalogChanges';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function follow() {
  const changes = new CatalogChanges(() => Date.now());
  const told: number[] = [];
  const start = Date.now();
  changes.subscribe(() => told.push(Date.now() - start));
  return { changes, told };
}

describe('CatalogChanges', () => {
  it.each([
    ['one change is told at once', [0], [0]],
    ['changes within the second after a telling are told once, when that second is over', [0, 100, 400, 900], [0, 1000]],
    ['a change right after the delayed telling waits for the next second', [0, 300, 1100], [0, 1000, 2000]],
    ['a change a second after the last telling is told at once', [0, 1000, 2500], [0, 1000, 2500]],
    [
      'a steady stream is told once a second, and once after its last change',
      [0, 200, 400, 600, 800, 1000, 1200, 1400, 2100],
      [0, 1000, 2000, 3000],
    ],
  ])('%s', (_name, changedAt, toldAt) => {
    const { changes, told } = follow();
    let clock = 0;
    for (const at of changedAt) {
      vi.advanceTimersByTime(at - clock);
      clock = at;
      changes.changed();
    }
    vi.advanceTimersByTime(10 * COUNTS_INTERVAL_MS);
    expect(told).toEqual(toldAt);
  });

  it('follows the events after which the catalog holds other items, until it is told to stop', () => {
    const { changes, told } = follow();
    const handlers = new Map<string, () => void>();
    const stop = changes.follow((event, handler) => {
      handlers.set(event, () => handler({}));
      return () => handlers.delete(event);
    });
    expect([...handlers.keys()].sort()).toEqual(['folder-cleanup-complete', 'folder-unwatched', 'media-items-batch-sync']);
    for (const event of CATALOG_CHANGE_EVENTS) {
      handlers.get(event)!();
      vi.advanceTimersByTime(COUNTS_INTERVAL_MS);
    }
    expect(told).toEqual([0, 1000, 2000]);
    stop();
    expect(handlers.size).toBe(0);
  });
});
