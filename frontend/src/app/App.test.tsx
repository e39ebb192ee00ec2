// The boot screens as the user sees them, and the screen that replaces a page that failed to draw.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { RenderErrorBoundary } from '../frame/RenderErrorBoundary';
import { App } from './App';
import { BootController } from '../page/boot';
import { windowPacket } from '../gallery/testing';

afterEach(cleanup);

/** A back end whose answers the test releases one at a time. */
function controlledBackend() {
  const waiting = new Map<string, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  const invoke = vi.fn((name: string) => new Promise<unknown>((resolve, reject) => waiting.set(name, { resolve, reject })));
  const settle = async (name: string, outcome: { value?: unknown; error?: unknown }) => {
    await vi.waitFor(() => expect(waiting.has(name)).toBe(true));
    const pending = waiting.get(name)!;
    waiting.delete(name);
    await act(async () => {
      if ('error' in outcome) pending.reject(outcome.error);
      else pending.resolve(outcome.value);
    });
  };
  return {
    invoke,
    answer: (name: string, value: unknown) => settle(name, { value }),
    fail: (name: string, error: unknown) => settle(name, { error }),
  };
}

function renderApp() {
  const backend = controlledBackend();
  const boot = new BootController({ invoke: backend.invoke, inShell: async () => true });
  const reload = vi.fn();
  const view = render(
    <App boot={boot} reload={reload} invoke={backend.invoke} shellInfo={async () => ({ transport: 'http', assetBase: '/' })} />,
  );
  const phase = () => view.container.querySelector('[data-boot-phase]')!.getAttribute('data-boot-phase');
  return { ...backend, boot, reload, phase };
}

describe('boot screens', () => {
  it('shows loading, then the migration, then the welcome screen of a catalog without folders', async () => {
    const app = renderApp();
    expect(screen.getByText('読み込み中...')).toBeTruthy();
    expect(screen.getByText('ライブラリを準備しています')).toBeTruthy();
    await app.answer('get_app_settings', null);
    await app.answer('check_db_migration', true);
    expect(app.phase()).toBe('migrating');
    expect(screen.getByText('データベースを最適化しています...')).toBeTruthy();
    expect(screen.getByText('データベース構造を最新バージョンへ安全に移行しています。')).toBeTruthy();
    expect(screen.getByText('完了までしばらくお待ちください（初回のみ数秒〜数十秒かかります）。')).toBeTruthy();
    await app.answer('run_db_migration', null);
    await app.answer('check_db_migration', false);
    expect(app.phase()).toBe('loading');
    expect(screen.getByText('読み込み中...')).toBeTruthy();
    await app.answer('get_watched_folders', []);
    expect(app.phase()).toBe('ready');
    expect(screen.queryByText('読み込み中...')).toBeNull();
    expect(await screen.findByText('Lorvane へようこそ')).toBeTruthy();
  });

  it('shows the gallery’s first catalog window, and only then starts the background workers', async () => {
    const app = renderApp();
    await app.answer('get_app_settings', null);
    await app.answer('check_db_migration', false);
    await app.answer('get_watched_folders', ['/media/pics']);
    await vi.waitFor(() => expect(app.invoke.mock.calls.map((c) => c[0])).toContain('get_catalog_window'));
    expect(screen.getByText('読み込み中...')).toBeTruthy();
    expect(app.invoke.mock.calls.map((c) => c[0])).not.toContain('start_background_workers');
    await app.answer('get_catalog_window', windowPacket(0, 3).buffer);
    await vi.waitFor(() => expect(app.invoke.mock.calls.map((c) => c[0])).toContain('start_background_workers'));
    expect(screen.queryByText('読み込み中...')).toBeNull();
    await vi.waitFor(() => expect(document.querySelectorAll('[data-tile-id]')).toHaveLength(3));
  });

  it('replaces the page with the failure and reloads from its focused retry button', async () => {
    const app = renderApp();
    await app.answer('get_app_settings', null);
    await app.fail('check_db_migration', 'unable to open database file');
    expect(app.phase()).toBe('failed');
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toContain('データベースの準備に失敗しました');
    expect(alert.textContent).toContain('移行が完了するまで、ライブラリの読み込みを停止しています。');
    expect(alert.querySelector('pre')!.textContent).toBe('unable to open database file');
    expect(screen.queryByRole('main')).toBeNull();
    const retry = screen.getByRole('button', { name: '再試行' });
    expect(document.activeElement).toBe(retry);
    fireEvent.click(retry);
    expect(app.reload).toHaveBeenCalledTimes(1);
  });

  it('follows the theme of the settings', async () => {
    const app = renderApp();
    expect(document.documentElement.classList.contains('dark')).toBe(true);
    await app.answer('get_app_settings', {
      is_sidebar_open: true,
      layout_mode: 'Tile',
      grid_size: 'medium',
      sort_by: 'date_desc',
      theme: 'light',
    });
    expect(document.documentElement.classList.contains('dark')).toBe(false);
  });
});

describe('render error screen', () => {
  it('shows the stack of what broke the drawing and reloads', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const failure = new Error('tile layout broke');
    function Broken(): never {
      throw failure;
    }
    const reload = vi.fn();
    render(
      <RenderErrorBoundary onReload={reload}>
        <Broken />
      </RenderErrorBoundary>,
    );
    expect(screen.getByRole('heading').textContent).toBe('画面描画エラーが発生しました');
    expect(screen.getByText('以下のエラー内容をご確認ください：')).toBeTruthy();
    expect(screen.getByRole('alert').querySelector('pre')!.textContent).toBe(failure.stack);
    fireEvent.click(screen.getByRole('button', { name: '再読み込み' }));
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('shows the message of an error without a stack', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    function Broken(): never {
      throw 'plain failure';
    }
    render(
      <RenderErrorBoundary onReload={() => {}}>
        <Broken />
      </RenderErrorBoundary>,
    );
    expect(screen.getByRole('alert').querySelector('pre')!.textContent).toBe('plain failure');
  });
});
