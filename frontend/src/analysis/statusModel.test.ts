// The status state over a scripted client: events reach the screen on the tick, finished scans clear, the
// pause toggle and its failures.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AnalysisClient } from './client';
import type { MetadataScanProgress, ScanProgress } from './progress';
import { AnalysisStatusModel, SCAN_CLEAR_DELAY_MS, STATUS_READ_FAILED, STATUS_TICK_MS, TOGGLE_FAILED } from './statusModel';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function setup(answers: Partial<Record<'status' | 'resume' | 'toggle', () => Promise<boolean>>> = {}) {
  let scan: (p: ScanProgress) => void = () => {};
  let analysis: (p: MetadataScanProgress) => void = () => {};
  const unsubscribed = vi.fn();
  const client = {
    getMetadataScanStatus: vi.fn(answers.status ?? (async () => false)),
    resumePendingAnalysis: vi.fn(answers.resume ?? (async () => false)),
    toggleMetadataScanPause: vi.fn(answers.toggle ?? (async () => true)),
    onScanProgress: (cb: (p: ScanProgress) => void) => ((scan = cb), unsubscribed),
    onMetadataScanProgress: (cb: (p: MetadataScanProgress) => void) => ((analysis = cb), unsubscribed),
  } as unknown as AnalysisClient;
  const onScanComplete = vi.fn();
  const onActivity = vi.fn();
  const model = new AnalysisStatusModel(client, { onScanComplete, onActivity });
  const started = model.start(async () => true);
  return {
    model,
    client,
    started,
    unsubscribed,
    onScanComplete,
    onActivity,
    scan: (current: number, total: number) => scan({ current, total, current_file: '' }),
    analysis: (phase: MetadataScanProgress['phase'], current = 0, total = 0) =>
      analysis({ phase, current, total, is_paused: false, folders: [] }),
  };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

describe('progress events', () => {
  it('reach the screen only on the tick, and only when the percentage changed', async () => {
    const s = setup();
    await settle();
    const renders = vi.fn();
    s.model.subscribe(renders);
    s.scan(10, 100);
    expect(s.model.get().scanProgress).toBeNull();
    await vi.advanceTimersByTimeAsync(STATUS_TICK_MS);
    expect(s.model.get().scanProgress).toEqual({ current: 10, total: 100, current_file: '' });
    s.scan(10, 100);
    s.scan(11, 100);
    s.scan(10, 100);
    await vi.advanceTimersByTimeAsync(STATUS_TICK_MS);
    expect(renders).toHaveBeenCalledTimes(1);
    s.scan(11, 100);
    await vi.advanceTimersByTimeAsync(STATUS_TICK_MS);
    expect(s.model.get().scanProgress!.current).toBe(11);
    expect(renders).toHaveBeenCalledTimes(2);
  });

  it('keeps a finished scan 1.2 s and clears it at the next tick, reloading the gallery once', async () => {
    const s = setup();
    await settle();
    await vi.advanceTimersByTimeAsync(500);
    s.scan(0, 0);
    expect(s.onScanComplete).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(500);
    expect(s.model.get().scanProgress).toEqual({ current: 0, total: 0, current_file: '' });
    await vi.advanceTimersByTimeAsync(500);
    // A second finished event moves the clear time but reloads nothing.
    s.scan(0, 0);
    await vi.advanceTimersByTimeAsync(500);
    expect(s.model.get().scanProgress).not.toBeNull();
    await vi.advanceTimersByTimeAsync(STATUS_TICK_MS);
    expect(s.model.get().scanProgress).toBeNull();
    expect(s.onScanComplete).toHaveBeenCalledTimes(1);
    expect(SCAN_CLEAR_DELAY_MS).toBe(1200);
  });

  it('calls the scan-complete callback again only after an unfinished event', async () => {
    const s = setup();
    await settle();
    s.scan(4, 4);
    s.scan(1, 4);
    s.scan(4, 4);
    s.scan(4, 4);
    expect(s.onScanComplete).toHaveBeenCalledTimes(2);
  });

  it('publishes active analysis, forgets it when idle and tells the activity callback of changes', async () => {
    const s = setup({ resume: async () => true });
    await settle();
    expect(s.model.get().hasPendingAnalysis).toBe(true);
    s.analysis('basic', 250, 1000);
    s.analysis('ai', 10, 100);
    await vi.advanceTimersByTimeAsync(STATUS_TICK_MS);
    expect(s.model.get().metadataScanProgress).toMatchObject({ phase: 'ai', current: 10 });
    s.analysis('idle');
    // The pending flag drops at once; the progress only at the tick.
    expect(s.model.get().hasPendingAnalysis).toBe(false);
    expect(s.model.get().metadataScanProgress).not.toBeNull();
    await vi.advanceTimersByTimeAsync(STATUS_TICK_MS);
    expect(s.model.get().metadataScanProgress).toBeNull();
    expect(s.onActivity.mock.calls).toEqual([[true], [false]]);
  });

  it('stops the tick and both subscriptions', async () => {
    const s = setup();
    await settle();
    s.model.stop();
    expect(s.unsubscribed).toHaveBeenCalledTimes(2);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('does nothing outside the shell', async () => {
    const s = setup();
    await settle();
    s.model.stop();
    const outside = new AnalysisStatusModel(s.client, { onScanComplete: () => {}, onActivity: () => {} });
    await outside.start(async () => false);
    expect(s.client.getMetadataScanStatus).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('a folder being added', () => {
  it('shows at once, and its end shows on the tick together with the scan progress that came before it', async () => {
    const s = setup();
    await settle();
    const shown: [boolean, number | null][] = [];
    s.model.subscribe(() => shown.push([s.model.get().registering, s.model.get().scanProgress?.current ?? null]));
    s.model.setRegistering(true);
    expect(s.model.get().registering).toBe(true);
    // The scan's only progress, then its answer, both between two ticks.
    s.scan(40, 40);
    s.model.setRegistering(false);
    expect(s.model.get().registering).toBe(true);
    await vi.advanceTimersByTimeAsync(STATUS_TICK_MS);
    // Never a moment with neither: the pill would vanish between "登録中…" and "登録中 100%".
    expect(shown).toEqual([
      [true, null],
      [false, 40],
    ]);
  });

  it('a registration that ends without any progress leaves on the tick', async () => {
    const s = setup();
    await settle();
    s.model.setRegistering(true);
    s.model.setRegistering(false);
    await vi.advanceTimersByTimeAsync(STATUS_TICK_MS);
    expect(s.model.get().registering).toBe(false);
    expect(s.model.get().scanProgress).toBeNull();
  });
});

describe('the pause flag and its toggle', () => {
  it('reads the flag, then toggles it', async () => {
    const s = setup({ status: async () => true, toggle: async () => false });
    await settle();
    expect(s.model.get()).toMatchObject({ paused: true, pauseReady: true, error: '' });
    const toggled = s.model.toggle();
    expect(s.model.get().pauseBusy).toBe(true);
    void s.model.toggle();
    await toggled;
    expect(s.client.toggleMetadataScanPause).toHaveBeenCalledTimes(1);
    expect(s.model.get()).toMatchObject({ paused: false, pauseBusy: false });
  });

  it('after a failed read shows the error and lets the first click read the state again', async () => {
    let fail = true;
    const s = setup({ status: async () => (fail ? Promise.reject('store locked') : true) });
    await settle();
    expect(s.model.get()).toMatchObject({ pauseReady: false, error: STATUS_READ_FAILED });
    fail = false;
    await s.model.toggle();
    expect(s.client.toggleMetadataScanPause).not.toHaveBeenCalled();
    expect(s.model.get()).toMatchObject({ paused: true, pauseReady: true, error: '' });
  });

  it('keeps the flag when the toggle fails', async () => {
    const s = setup({ status: async () => false, toggle: () => Promise.reject('settings.json is read-only') });
    await settle();
    await s.model.toggle();
    expect(s.model.get()).toMatchObject({ paused: false, pauseBusy: false, error: TOGGLE_FAILED });
  });

  it('ignores a failed pending-work request', async () => {
    const s = setup({ resume: () => Promise.reject('no catalog') });
    await settle();
    expect(s.model.get()).toMatchObject({ hasPendingAnalysis: false, error: '' });
  });
});
