// The pill's switch: its state, when it can be used, and the error sign.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { AnalysisStatusPill, SWITCH_LABEL } from './AnalysisStatusPill';

afterEach(cleanup);

const base = {
  scanProgress: null,
  metadataScanProgress: null,
  paused: false,
  pauseBusy: false,
  pauseReady: true,
  error: '',
  hasPendingAnalysis: true,
  registering: false,
};

it.each([
  ['running and ready', {}, 'true', false],
  ['paused', { paused: true }, 'false', false],
  ['busy', { pauseBusy: true }, 'true', true],
  ['not read yet', { pauseReady: false }, 'true', true],
  ['not read, with an error', { pauseReady: false, error: '解析状態を取得できません' }, 'true', false],
])('the switch while %s', (_, props, checked, disabled) => {
  const toggle = vi.fn();
  render(<AnalysisStatusPill {...base} {...props} onToggleMetadataScanPause={toggle} />);
  const button = screen.getByRole('switch', { name: SWITCH_LABEL }) as HTMLButtonElement;
  expect(button.getAttribute('aria-checked')).toBe(checked);
  expect(button.disabled).toBe(disabled);
  fireEvent.click(button);
  expect(toggle).toHaveBeenCalledTimes(disabled ? 0 : 1);
});

it('shows the pause sign and the error with its text', () => {
  render(<AnalysisStatusPill {...base} paused error="切り替えに失敗しました。再試行してください" onToggleMetadataScanPause={() => {}} />);
  expect(screen.getByRole('img', { name: '一時停止中' })).toBeTruthy();
  expect(screen.getByText('一時停止')).toBeTruthy();
  const alert = screen.getByRole('alert');
  expect(alert.getAttribute('aria-label')).toBe('切り替えに失敗しました。再試行してください');
  expect(alert.textContent).toBe('!');
});

it('renders nothing when idle', () => {
  const { container } = render(<AnalysisStatusPill {...base} hasPendingAnalysis={false} onToggleMetadataScanPause={() => {}} />);
  expect(container.innerHTML).toBe('');
});
