// The settings page as the user drives it: choices and switches with their saves, the restart notice, and
// the maintenance buttons with their messages.
import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { renderChrome, type Answer } from '../app/testing';

afterEach(cleanup);

function openSettings(routes: Record<string, Answer> = {}) {
  const chrome = renderChrome(routes);
  fireEvent.click(screen.getByTitle('設定 (キャッシュクリア・再スキャン)'));
  return chrome;
}

const section = (heading: string) => screen.getByRole('region', { name: heading });

describe('leaving the page', () => {
  it('Escape goes back to the gallery as the ギャラリー button does, and nothing beneath takes the key', () => {
    openSettings();
    const beneath: string[] = [];
    const hear = (event: KeyboardEvent) => beneath.push(event.key);
    window.addEventListener('keydown', hear);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    window.removeEventListener('keydown', hear);
    expect(screen.queryByRole('dialog', { name: '設定 (Settings)' })).toBeNull();
    expect(beneath).toEqual([]);
  });
});

describe('choices and switches', () => {
  it('theme: sets the window theme, then the ten-key save, then the normal save', async () => {
    const chrome = openSettings({ set_window_theme: () => null });
    await waitFor(() => expect(chrome.saves()).toHaveLength(1));
    expect(within(section('アプリのテーマ')).getByText('システムはデスクトップの設定に追従します。')).toBeTruthy();
    const radios = within(screen.getByRole('radiogroup', { name: 'アプリのテーマ' })).getAllByRole('radio');
    expect(radios.map((r) => [r.textContent, r.getAttribute('aria-checked')])).toEqual([
      ['システム', 'false'],
      ['ライト', 'false'],
      ['ダーク', 'true'],
    ]);
    fireEvent.click(screen.getByRole('radio', { name: 'システム' }));
    await waitFor(() => expect(chrome.saves()).toHaveLength(3));
    const after = chrome.calls.slice(chrome.calls.findIndex((c) => c.name === 'set_window_theme'));
    expect(after.map((c) => c.name)).toEqual(['set_window_theme', 'save_app_settings', 'save_app_settings']);
    expect(after[0].args).toEqual({ theme: 'system' });
    expect(Object.keys(after[1].args.settings as object)).toHaveLength(10);
    expect((after[1].args.settings as { theme: string }).theme).toBe('system');
    expect(Object.keys(after[2].args.settings as object)).toHaveLength(16);
    expect(screen.getByRole('radio', { name: 'システム' }).getAttribute('aria-checked')).toBe('true');
  });

  it('a failing theme request still saves the choice', async () => {
    const chrome = openSettings();
    fireEvent.click(screen.getByRole('radio', { name: 'ライト' }));
    await waitFor(() => expect(chrome.store.get()!.theme).toBe('light'));
    expect(chrome.names()).toContain('set_window_theme');
  });

  it('over the headless server the theme is only saved: the page asks nothing of a window it has not', async () => {
    const chrome = renderChrome({}, undefined, { inWindow: false });
    fireEvent.click(screen.getByTitle('設定 (キャッシュクリア・再スキャン)'));
    fireEvent.click(screen.getByRole('radio', { name: 'ライト' }));
    await waitFor(() => expect(chrome.store.get()!.theme).toBe('light'));
    await waitFor(() => expect(chrome.saves().at(-1)?.theme).toBe('light'));
    expect(chrome.names()).not.toContain('set_window_theme');
  });

  it('profile shows Mid when unset and saves the choice', async () => {
    const chrome = openSettings();
    expect(screen.getByRole('radio', { name: 'Mid（標準）' }).getAttribute('aria-checked')).toBe('true');
    fireEvent.click(screen.getByRole('radio', { name: 'High（高速）' }));
    await waitFor(() => expect(chrome.store.get()!.analysis_io_profile).toBe('high'));
    expect(chrome.saves().at(-2)!.analysis_io_profile).toBe('high');
  });

  it.each([
    ['起動時のクイックスキャン', 'quick_scan_on_startup', true, false],
    ['アーカイブをコミックモードで開く', 'archive_default_comic_mode', false, true],
  ])('%s starts %s and flips its key', async (label, key, shown, saved) => {
    const chrome = openSettings();
    const toggle = screen.getByRole('switch', { name: label });
    expect(toggle.getAttribute('aria-checked')).toBe(String(shown));
    fireEvent.click(toggle);
    await waitFor(() => expect(chrome.store.get()![key as 'quick_scan_on_startup']).toBe(saved));
    expect(toggle.getAttribute('aria-checked')).toBe(String(saved));
  });

  it('GPU off saves disable_gpu and asks for a restart, whose failure is shown', async () => {
    const chrome = openSettings();
    const toggle = screen.getByRole('switch', { name: 'GPU ハードウェアアクセラレーション' });
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    expect(screen.queryByText('設定反映には再起動が必要です')).toBeNull();
    fireEvent.click(toggle);
    await screen.findByText('設定反映には再起動が必要です');
    expect(chrome.store.get()!.disable_gpu).toBe(true);
    expect(screen.getByText('GPU描画を無効にし、CPUによるソフトウェア描画で動作します。')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /今すぐ再起動/ }));
    await screen.findByText('再起動に失敗しました: Command relaunch_app not found');
  });
});

describe('maintenance buttons', () => {
  /** A command the test answers when it chooses. */
  function held() {
    let release: (value: unknown) => void = () => {};
    const answer: Answer = () => new Promise((resolve) => (release = resolve));
    return { answer, release: (value: unknown) => act(async () => release(value)) };
  }

  it('disable the running button and show its busy label, then the message with the counts', async () => {
    const scan = held();
    const chrome = openSettings({ quick_rescan: scan.answer });
    const button = screen.getByRole('button', { name: '今すぐ差分スキャン' });
    fireEvent.click(button);
    expect(button.textContent).toBe('スキャン中...');
    expect((button as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'データベース最適化' }) as HTMLButtonElement).disabled).toBe(false);
    await scan.release({ added: 3, updated: 1, deleted: 2, total_scanned: 120, duration_discovery_ms: 0 });
    expect(within(section('データベース')).getByRole('status').textContent).toBe(
      '差分スキャン完了: 追加 3件 / 更新 1件 / 削除 2件 (全120ファイル走査)',
    );
    expect((button as HTMLButtonElement).disabled).toBe(false);
    expect(chrome.calls.find((c) => c.name === 'quick_rescan')!.args).toEqual({ deferAnalysis: false });
    expect(chrome.refreshes).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['データベース', 'データベース最適化', 'エラーが発生しました: Command cleanup_missing_items not found'],
    ['データベース', '今すぐ差分スキャン', 'エラーが発生しました: Command quick_rescan not found'],
    ['メタデータ解析', '未解析アイテムの再解析', 'エラーが発生しました: Command rescan_unparsed_metadata not found'],
    ['メタデータ解析', '全アイテムの再解析', 'エラーが発生しました: Command force_reparse_all_metadata not found'],
    ['アーカイブ', '読書記録リセット', 'エラーが発生しました: Command clear_all_reading_history not found'],
    ['アーカイブ', 'キャッシュ削除', 'エラーが発生しました: Command clear_archive_thumbnail_cache not found'],
  ])('a failed call in %s › %s shows %s', async (heading, label, message) => {
    const chrome = openSettings();
    fireEvent.click(screen.getByRole('button', { name: label }));
    await waitFor(() => expect(within(section(heading)).getByRole('status').textContent).toBe(message));
    // A failure leaves the page's data alone.
    expect(chrome.refreshes).not.toHaveBeenCalled();
  });

  it('a new message replaces the previous one of its section', async () => {
    openSettings({ rescan_unparsed_metadata: () => 5, force_reparse_all_metadata: () => 1200 });
    fireEvent.click(screen.getByRole('button', { name: '未解析アイテムの再解析' }));
    await waitFor(() => expect(within(section('メタデータ解析')).getByRole('status').textContent).toContain('5件'));
    fireEvent.click(screen.getByRole('button', { name: '全アイテムの再解析' }));
    await waitFor(() =>
      expect(within(section('メタデータ解析')).getByRole('status').textContent).toBe(
        '全アイテムの再解析を開始しました（1200件 をキューに登録）。バックグラウンドで順次更新されます。',
      ),
    );
    expect(within(section('メタデータ解析')).getAllByRole('status')).toHaveLength(1);
  });

  it('closes from the gallery button', () => {
    openSettings();
    fireEvent.click(screen.getByTitle('ギャラリーに戻る'));
    expect(screen.queryByRole('dialog', { name: '設定 (Settings)' })).toBeNull();
  });
});
