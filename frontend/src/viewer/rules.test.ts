// The viewer's rules as tables: the wheel gate, the zoom limits and figure, the preload budget, the video
// controls' small rules, the keys and the waveform.
import { describe, expect, it } from 'vitest';
import { viewerKeyAction, type KeyContext } from './keys';
import { positionOf, WheelGate, nextButtonRight } from './navigation';
import { estimateDecodedBytes, preloadCandidates, PRELOAD_BUDGET_BYTES, withinBudget } from './preload';
import { fitScaleOf, INITIAL_TRANSFORM, transformReducer, zoomIn, zoomLabel, zoomOut, type TransformAction } from './transform';
import { afterMuteToggle, formatTime, nextSpeed, seekTarget, volumeIcon } from './videoSession';
import { waveformBars, WAVEFORM_HEIGHT } from './waveform';
import { fullItem } from '../gallery/testing';

describe('the wheel', () => {
  it.each([
    {
      name: 'two ticks 100 ms apart move one item',
      events: [
        [40, 1000],
        [40, 1100],
      ],
      steps: [1, 0],
    },
    {
      name: 'a tick 200 ms after the last accepted one moves again',
      events: [
        [40, 1000],
        [40, 1200],
      ],
      steps: [1, 1],
    },
    {
      name: 'a burst keeps being ignored only until 200 ms after the accepted tick',
      events: [
        [40, 0],
        [40, 150],
        [40, 199],
        [40, 200],
      ],
      steps: [1, 0, 0, 1],
    },
    {
      name: 'upwards goes back',
      events: [
        [-16, 0],
        [-40, 500],
      ],
      steps: [-1, -1],
    },
    {
      name: 'a delta of exactly 15 either way is no step',
      events: [
        [15, 0],
        [-15, 300],
      ],
      steps: [0, 0],
    },
    {
      name: 'a small delta does not hold the gate shut',
      events: [
        [5, 0],
        [40, 50],
      ],
      steps: [0, 1],
    },
  ])('$name', ({ events, steps }) => {
    const gate = new WheelGate();
    expect(events.map(([deltaY, time]) => gate.step(deltaY, time))).toEqual(steps);
  });
});

describe('position and buttons', () => {
  const list = [fullItem('a'), fullItem('b'), fullItem('c')];
  it.each([
    ['a', { index: 0, hasPrevious: false, hasNext: true }],
    ['b', { index: 1, hasPrevious: true, hasNext: true }],
    ['c', { index: 2, hasPrevious: true, hasNext: false }],
    ['gone', { index: -1, hasPrevious: false, hasNext: false }],
  ])('item %s', (id, position) => expect(positionOf(list, id)).toEqual(position));

  it('puts the next button beside the open info panel', () => {
    expect([nextButtonRight(true), nextButtonRight(false)]).toEqual([336, 16]);
  });
});

describe('zoom', () => {
  const run = (actions: TransformAction[]) => actions.reduce(transformReducer, INITIAL_TRANSFORM);

  it('stops at 5 zooming in and at 0.2 zooming out, in steps of 0.25', () => {
    expect(run(Array.from({ length: 20 }, () => ({ type: 'zoomIn' as const }))).zoom).toBe(5);
    const out: number[] = [];
    let zoom = 1;
    for (let i = 0; i < 5; i++) out.push((zoom = zoomOut(zoom)));
    expect(out).toEqual([0.75, 0.5, 0.25, 0.2, 0.2]);
    expect(zoomIn(zoomOut(0.2))).toBe(0.45);
  });

  it.each([
    { name: 'fit base at fit scale 0.5', state: { zoom: 1.5, zoomBase: 'fit', fitScale: 0.5 }, label: '75%' },
    { name: 'actual base ignores the fit scale', state: { zoom: 1.25, zoomBase: 'actual', fitScale: 0.5 }, label: '125%' },
    { name: 'fit base without a size', state: { zoom: 1, zoomBase: 'fit', fitScale: null }, label: '—' },
  ] as const)('shows $label for $name', ({ state, label }) => expect(zoomLabel(state)).toBe(label));

  it('fit and one-to-one drop the pan and the zoom; zooming keeps the base', () => {
    const zoomed = run([{ type: 'actual' }, { type: 'zoomIn' }, { type: 'panBy', dx: 5, dy: -3 }]);
    expect(zoomed).toMatchObject({ fitMode: 'custom', zoomBase: 'actual', zoom: 1.25, pan: { x: 5, y: -3 } });
    expect(transformReducer(zoomed, { type: 'fit' })).toMatchObject({ fitMode: 'fit', zoomBase: 'fit', zoom: 1, pan: { x: 0, y: 0 } });
    expect(transformReducer(transformReducer(zoomed, { type: 'fit' }), { type: 'toggleFit' }).fitMode).toBe('actual');
  });

  it('fits the item into the view, or knows no scale without sizes', () => {
    expect(fitScaleOf({ width: 1000, height: 500 }, { width: 4000, height: 1000 })).toBe(0.25);
    expect(fitScaleOf({ width: 1000, height: 500 }, { width: 500, height: 1000 })).toBe(0.5);
    expect(fitScaleOf({ width: 1000, height: 500 }, null)).toBeNull();
    expect(fitScaleOf({ width: 0, height: 0 }, { width: 10, height: 10 })).toBeNull();
  });
});

describe('the preload budget', () => {
  const picture = (id: string, width: number | null, height: number | null, extra = {}) => fullItem(id, { width, height, ...extra });
  const tall = picture('tall', 4000, 6000);

  it.each([
    { name: 'a 4000 × 6000 picture', item: tall, bytes: 96_000_000 },
    {
      name: 'an archive entry a/b.JPG, reduced to 1920 on its long side',
      item: picture('e', 4000, 3000, { archive_id: 'z', archive_entry: 'a/b.JPG' }),
      bytes: 4000 * 3000 * 4 * (1920 / 4000) ** 2,
    },
    { name: 'an ordinary b.JPG, unscaled', item: picture('f', 4000, 3000, { file_name: 'b.JPG', extension: 'jpg' }), bytes: 48_000_000 },
    {
      name: 'an archive PNG entry, unscaled',
      item: picture('p', 4000, 3000, { archive_id: 'z', archive_entry: 'a/b.png' }),
      bytes: 48_000_000,
    },
    {
      name: 'a small archive JPEG, never enlarged',
      item: picture('s', 1000, 500, { archive_id: 'z', archive_entry: 'c.jpeg' }),
      bytes: 2_000_000,
    },
    { name: 'no size at all: 1920 square', item: picture('n', null, null), bytes: 1920 * 1920 * 4 },
    { name: 'only a width: square of the larger side', item: picture('w', 3000, null), bytes: 3000 * 3000 * 4 },
  ])('estimates $name', ({ item, bytes }) => expect(estimateDecodedBytes(item)).toBeCloseTo(bytes, 3));

  it('lets a 4000 × 6000 candidate fit alone and skips a second one, but not a later small one', () => {
    const small = picture('small', 1000, 1000);
    expect(withinBudget([tall, picture('tall2', 4000, 6000), small], 0).map((c) => c.id)).toEqual(['tall', 'small']);
    expect(96_000_000).toBeLessThanOrEqual(PRELOAD_BUDGET_BYTES);
  });

  it('counts the shown picture when it was itself preloaded', () => {
    expect(withinBudget([tall], estimateDecodedBytes(tall))).toEqual([]);
    expect(withinBudget([tall], 4_663_296)).toEqual([tall]);
    expect(withinBudget([tall], 4_663_297)).toEqual([]);
  });

  it('holds three 3000 × 2000 pictures besides the shown one', () => {
    const photos = Array.from({ length: 5 }, (_, i) => picture(`p${i}`, 3000, 2000));
    const candidates = preloadCandidates(photos, 2);
    expect(candidates.map((c) => c.id)).toEqual(['p1', 'p3', 'p4']);
    expect(withinBudget(candidates, estimateDecodedBytes(photos[2]))).toHaveLength(3);
  });

  it('takes i − 1, i + 1 and i + 2 in this order, pictures only', () => {
    const list = [picture('a', 1, 1), fullItem('v', { media_type: 'video' }), picture('b', 1, 1), picture('c', 1, 1), picture('d', 1, 1)];
    expect(preloadCandidates(list, 2).map((c) => c.id)).toEqual(['c', 'd']);
    expect(preloadCandidates(list, 0).map((c) => c.id)).toEqual(['b']);
    expect(preloadCandidates(list, 4).map((c) => c.id)).toEqual(['c']);
    expect(preloadCandidates(list, -1)).toEqual([]);
  });
});

describe('video controls', () => {
  it.each([
    [0, '00:00'],
    [59.9, '00:59'],
    [61, '01:01'],
    [3599, '59:59'],
    [3600, '01:00:00'],
    [36_000 + 62, '10:01:02'],
    [Number.NaN, '00:00'],
    [Number.POSITIVE_INFINITY, '00:00'],
    [-3, '00:00'],
  ])('writes %s s as %s', (seconds, text) => expect(formatTime(seconds)).toBe(text));

  it('cycles the speed 1, 1.25, 1.5, 2, 0.5 and back', () => {
    const seen = [1];
    for (let i = 0; i < 5; i++) seen.push(nextSpeed(seen[seen.length - 1]));
    expect(seen).toEqual([1, 1.25, 1.5, 2, 0.5, 1]);
  });

  it.each([
    [10, 5, 60, 15],
    [58, 5, 60, 60],
    [3, -5, 60, 0],
    [3, 5, Number.NaN, 0],
  ])('seeks from %s by %s within %s to %s', (from, delta, duration, to) => expect(seekTarget(from, delta, duration)).toBe(to));

  it.each([
    { state: { isMuted: false, volume: 0.8 }, after: { isMuted: true, volume: 0.8 } },
    { state: { isMuted: true, volume: 0.8 }, after: { isMuted: false, volume: 0.8 } },
    { state: { isMuted: true, volume: 0 }, after: { isMuted: false, volume: 0.5 } },
    { state: { isMuted: false, volume: 0 }, after: { isMuted: false, volume: 0.5 } },
  ])('mute button: $state → $after', ({ state, after }) => expect(afterMuteToggle(state)).toEqual(after));

  it('shows the muted icon when muted or silent, a lower one below half', () => {
    expect([
      volumeIcon({ isMuted: true, volume: 1 }),
      volumeIcon({ isMuted: false, volume: 0 }),
      volumeIcon({ isMuted: false, volume: 0.49 }),
      volumeIcon({ isMuted: false, volume: 0.5 }),
    ]).toEqual(['muted', 'muted', 'low', 'high']);
  });
});

describe('keys', () => {
  const at = (key: string, extra: Partial<KeyContext> = {}) =>
    viewerKeyAction({ key, inField: false, textFocused: false, video: false, zoomable: true, ...extra });
  it.each([
    ['Escape', {}, 'close'],
    ['Escape', { textFocused: true }, 'leaveText'],
    ['Escape', { inField: true }, 'close'],
    ['ArrowLeft', {}, 'previous'],
    ['ArrowRight', {}, 'next'],
    ['ArrowRight', { inField: true }, null],
    ['Delete', {}, 'delete'],
    ['I', {}, 'toggleInfo'],
    [' ', {}, null],
    [' ', { video: true }, 'togglePlay'],
    ['L', { video: true }, 'seekForward'],
    ['j', { video: true }, 'seekBack'],
    ['m', { video: true }, 'toggleMute'],
    ['m', { video: true, inField: true }, null],
    ['f', {}, 'toggleFit'],
    ['F', { video: true }, 'toggleFit'],
    ['f', { zoomable: false }, null],
    ['F', { inField: true }, null],
  ] as const)('%j with %j means %s', (key, extra, action) => expect(at(key, extra)).toBe(action));
});

describe('the waveform', () => {
  it('draws 64 bars across 400 px, centred, from the file size', () => {
    const bars = waveformBars(1234);
    expect(bars).toHaveLength(64);
    // Bar 0: v = 34, height = 0.6 × 0.34 × 40 + 10; bar 1: v = 71.
    expect(bars[0]).toEqual({ x: 2, y: (WAVEFORM_HEIGHT - (0.6 * 0.34 * 40 + 10)) / 2, width: 400 / 64 - 4, height: 0.6 * 0.34 * 40 + 10 });
    expect(bars[1].height).toBeCloseTo((Math.sin(0.2) * 0.4 + 0.6) * 0.71 * 40 + 10, 10);
    expect(bars[63].x).toBeCloseTo(63 * 6.25 + 2, 10);
    expect(waveformBars(1234 + 100)).toEqual(bars);
  });
});
