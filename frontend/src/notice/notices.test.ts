// Notices stay for 6.4 seconds; a new one replaces the current one and starts the time again.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { NOTICE_DURATION_MS, NoticeController } from './notices';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

it('shows a notice for 6.4 seconds, a newer one replacing it with its own time', () => {
  const notices = new NoticeController();
  const changes = vi.fn();
  notices.subscribe(changes);
  notices.show('フォルダを登録しました');
  vi.advanceTimersByTime(NOTICE_DURATION_MS - 1);
  expect(notices.get()).toBe('フォルダを登録しました');
  notices.show('既に登録済みの親フォルダを使用します');
  vi.advanceTimersByTime(NOTICE_DURATION_MS - 1);
  expect(notices.get()).toBe('既に登録済みの親フォルダを使用します');
  vi.advanceTimersByTime(1);
  expect(notices.get()).toBeNull();
  expect(changes).toHaveBeenCalledTimes(3);
  expect(NOTICE_DURATION_MS).toBe(6_400);
});
