// The sidebar's rows and texts for folders being added, analysed and previewed, open and closed.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import type { FolderClient } from '../folders/client';
import { FolderViewsController } from '../folders/controller';
import { Sidebar } from './Sidebar';

afterEach(cleanup);

function controller(client: Partial<FolderClient> = {}) {
  return new FolderViewsController({
    client: { getWatchedFolders: async () => [], getSubfolders: async () => [], ...client } as FolderClient,
    showToast: () => {},
    refresh: () => {},
    now: () => 1,
  });
}

it('shows the empty texts', () => {
  render(<Sidebar controller={controller()} open progress={null} paused={false} />);
  expect(screen.getByText('登録されているメディアフォルダはありません')).toBeTruthy();
  expect(screen.getByText('一時的に覗きたいフォルダを追加（DBに保存されません）')).toBeTruthy();
  expect(screen.getByTitle('メディアフォルダを追加')).toBeTruthy();
  expect(screen.getByTitle('DBを汚さず一時的にフォルダをプレビュー')).toBeTruthy();
});

it('shows a folder with its analysis, its subfolders, and a registering folder without a remove button', async () => {
  const c = controller({
    getSubfolders: async () => [['/m/a/2024/01', 1234]],
    scanFolder: () => new Promise(() => {}),
  });
  c.setWatchedFolders(['/m/a']);
  render(
    <Sidebar
      controller={c}
      open
      progress={{
        phase: 'basic',
        current: 0,
        total: 5,
        is_paused: true,
        folders: [{ phase: 'basic', folder_path: '/m/a', current: 0, total: 1500, remaining: 1500 }],
      }}
      paused
    />,
  );
  expect(screen.getByText('一時停止 · 分類中：残り 1,500件')).toBeTruthy();
  fireEvent.click(screen.getByTitle('サブフォルダを展開'));
  expect(await screen.findByText('📁 2024/01')).toBeTruthy();
  expect(screen.getByTitle('折りたたむ')).toBeTruthy();
  void c.scanFolder('/n').catch(() => {});
  await act(async () => {});
  expect(screen.getByText('ファイルを登録中')).toBeTruthy();
  expect(screen.getAllByTitle('メディアフォルダから解除')).toHaveLength(1);
});

it('shows previews with their counts, and only the cancel button while scanning', async () => {
  const c = controller({
    pickFolder: vi.fn(async () => '/p/旅行'),
    scanTempFolder: async (p: string) => ({
      folder_path: p,
      items: [{ id: 'a', directory: p }],
      total_files: 700,
      is_complete: false,
      generation: 1,
    }),
  });
  const { rerender } = render(<Sidebar controller={c} open progress={null} paused={false} />);
  await act(() => c.openTempPreview());
  expect(screen.getByTitle('一時プレビュー: /p/旅行').textContent).toBe('旅行1 / 700 件 (読込中...)');
  expect(screen.getByTitle('スキャンを中止して閉じる')).toBeTruthy();
  expect(screen.queryByTitle('メディアフォルダに登録（DBに追加）')).toBeNull();
  rerender(<Sidebar controller={c} open={false} progress={null} paused={false} />);
  expect(screen.getByTitle('一時プレビュー: 旅行 (1/700件 読込中...)')).toBeTruthy();
  act(() =>
    c.tempScanChunk({
      folder_path: '/p/旅行',
      items: [{ id: 'b', directory: '/p/旅行' }],
      current: 700,
      total: 700,
      is_complete: true,
      generation: 1,
    }),
  );
  expect(screen.getByTitle('一時プレビュー: 旅行 (2件)')).toBeTruthy();
  rerender(<Sidebar controller={c} open progress={null} paused={false} />);
  expect(screen.getByTitle('一時プレビュー: /p/旅行').textContent).toBe('旅行2 件');
  expect(screen.getByTitle('メディアフォルダに登録（DBに追加）')).toBeTruthy();
  expect(screen.getByTitle('一時プレビューを閉じる')).toBeTruthy();
});
