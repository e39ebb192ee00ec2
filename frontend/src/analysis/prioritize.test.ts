// Visible tiles are asked for once the grid rests, each id once until it is analysed; the selection's
// forced re-analysis.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { PRIORITIZE_DELAY_MS, reanalyseSelection, VisibleTilePrioritizer, type AnalysableTile } from './prioritize';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const tiles = (n: number, from = 0, has_metadata = 0): AnalysableTile[] =>
  Array.from({ length: n }, (_, i) => ({ id: `t${from + i}`, has_metadata }));

it('asks nothing while scrolling fast, then once for the resting view 400 ms after its last change', () => {
  const prioritize = vi.fn();
  const p = new VisibleTilePrioritizer(prioritize);
  for (let from = 0; from < 1000; from += 20) p.schedule(tiles(20, from), true, false);
  vi.advanceTimersByTime(5_000);
  expect(prioritize).not.toHaveBeenCalled();
  const view = [...tiles(2, 980), { id: 'done', has_metadata: 2 }, { id: 'with-meta', has_metadata: 1, metadata: { prompt: 'x' } }];
  p.schedule(view, false, false);
  vi.advanceTimersByTime(PRIORITIZE_DELAY_MS - 1);
  p.schedule(view, false, true);
  vi.advanceTimersByTime(PRIORITIZE_DELAY_MS);
  expect(prioritize).not.toHaveBeenCalled();
  p.schedule(view, false, false);
  vi.advanceTimersByTime(PRIORITIZE_DELAY_MS);
  expect(prioritize.mock.calls).toEqual([[['t980', 't981']]]);
  p.schedule(view, false, false);
  vi.advanceTimersByTime(PRIORITIZE_DELAY_MS);
  expect(prioritize).toHaveBeenCalledTimes(1);
});

it('asks again for a tile that was analysed and then dropped back', () => {
  const prioritize = vi.fn();
  const p = new VisibleTilePrioritizer(prioritize);
  p.schedule(tiles(1), false, false);
  vi.advanceTimersByTime(PRIORITIZE_DELAY_MS);
  p.visibleChanged(tiles(1, 0, 2));
  p.schedule(tiles(1, 0, 2), false, false);
  vi.advanceTimersByTime(PRIORITIZE_DELAY_MS);
  p.visibleChanged(tiles(1));
  p.schedule(tiles(1), false, false);
  vi.advanceTimersByTime(PRIORITIZE_DELAY_MS);
  expect(prioritize.mock.calls).toEqual([[['t0']], [['t0']]]);
});

it('re-analyses a selection with force, announces the count and clears it; nothing for none', async () => {
  const prioritize = vi.fn(async () => {});
  const toast = vi.fn();
  const clear = vi.fn();
  await reanalyseSelection([], prioritize, toast, clear);
  expect(prioritize).not.toHaveBeenCalled();
  await reanalyseSelection(['a', 'b', 'c'], prioritize, toast, clear);
  expect(prioritize).toHaveBeenCalledWith(['a', 'b', 'c'], true);
  expect(toast).toHaveBeenCalledWith('3件のアイテムの再解析を開始しました');
  expect(clear).toHaveBeenCalledTimes(1);
});
