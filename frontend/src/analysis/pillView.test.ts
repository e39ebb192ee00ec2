// The pill's label, suffix, switch and pause sign for each state of registration and analysis.
import { expect, it } from 'vitest';
import { pillView, type PillInput } from './pillView';
import type { MetadataScanProgress } from './progress';

const none: PillInput = { scanProgress: null, metadataScanProgress: null, paused: false, hasPendingAnalysis: false, registering: false };
const analysis = (phase: MetadataScanProgress['phase'], current = 250, total = 1000): MetadataScanProgress => ({
  phase,
  current,
  total,
  is_paused: false,
  folders: [],
});

it.each<[string, Partial<PillInput>, string | null, boolean?, boolean?]>([
  ['nothing at all', {}, null],
  ['pending work before any event', { hasPendingAnalysis: true }, '開始待ち', true, false],
  ['pending work while paused', { hasPendingAnalysis: true, paused: true }, '一時停止', true, true],
  ['paused without pending work', { paused: true }, null],
  ['a scan without a total', { scanProgress: { current: 0, total: 0, current_file: '' } }, '登録中…', false, false],
  ['a scan half way', { scanProgress: { current: 5, total: 10, current_file: 'a.png' } }, '登録中 50%', false, false],
  ['the basic pass', { metadataScanProgress: analysis('basic') }, '分類中 25%', true, false],
  ['the AI pass', { metadataScanProgress: analysis('ai') }, '解析中 25%', true, false],
  ['the AI pass paused', { metadataScanProgress: analysis('ai'), paused: true }, '解析中 25%', true, true],
  ['an AI pass without a total', { metadataScanProgress: analysis('ai', 0, 0) }, '解析中…', true, false],
  ['a registration before its scan reports', { registering: true, metadataScanProgress: analysis('ai') }, '登録中…', true, false],
  [
    'a registration with its scan',
    { registering: true, scanProgress: { current: 1, total: 4, current_file: '' } },
    '登録中 25%',
    false,
    false,
  ],
  [
    'a scan over the analysis',
    { scanProgress: { current: 9, total: 10, current_file: '' }, metadataScanProgress: analysis('basic') },
    '登録中 90%',
    true,
  ],
])('%s', (_, input, text, showSwitch, pausedIcon) => {
  const view = pillView({ ...none, ...input });
  if (text === null) {
    expect(view).toBeNull();
    return;
  }
  expect(view && view.label + view.suffix).toBe(text);
  expect(view!.showSwitch).toBe(showSwitch);
  if (pausedIcon !== undefined) expect(view!.showPausedIcon).toBe(pausedIcon);
});
