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

it('takes a notice away by its number only while it is the one on show', () => {
  const notices = new NoticeController();
  const first = notices.show('一つ目');
  notices.withdraw(first);
  expect(notices.get()).toBeNull();

  const older = notices.show('古い');
  const newer = notices.show('新しい');
  notices.withdraw(older);
  expect(notices.get()).toBe('新しい');
  notices.withdraw(newer);
  expect(notices.get()).toBeNull();
  // The withdrawn notice's time no longer runs: a later one keeps its own full time.
  notices.show('後の');
  vi.advanceTimersByTime(NOTICE_DURATION_MS - 1);
  expect(notices.get()).toBe('後の');
});
