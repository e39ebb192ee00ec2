// A folder row's status text and icon, and a subfolder row's indent.
import { describe, expect, it } from 'vitest';
import type { MetadataScanProgress } from '../analysis/progress';
import { folderStatus, subfolderIndent } from './folderRows';

it.each([
  [0, 4],
  [1, 12],
  [4, 36],
  [5, 40],
  [9, 40],
])('depth %s indents %s px', (depth, px) => expect(subfolderIndent(depth)).toBe(px));

describe('folderStatus', () => {
  const progress = (phase: MetadataScanProgress['phase'], folders: MetadataScanProgress['folders']): MetadataScanProgress => ({
    phase,
    current: 0,
    total: 10,
    is_paused: false,
    folders,
  });
  const entry = (phase: 'basic' | 'ai', folder_path: string, remaining: number) => ({
    phase,
    folder_path,
    current: 0,
    total: remaining,
    remaining,
  });

  it.each<[string, Parameters<typeof folderStatus>, string, string]>([
    ['a failed registration', ['/m/a', { phase: 'error', error: 'denied' }, null, false], '登録失敗：追加から再試行できます', 'warning'],
    ['registering', ['/m/a', { phase: 'registering' }, null, false], 'フォルダを登録中', 'spinner'],
    ['scanning', ['/m/a', { phase: 'scanning' }, null, false], 'ファイルを登録中', 'spinner'],
    ['the basic pass', ['/m/a', undefined, progress('basic', [entry('basic', '/M/A', 12345)]), false], '分類中：残り 12,345件', 'spinner'],
    ['paused', ['/m/a', undefined, progress('ai', [entry('ai', '/m/a', 3)]), true], '一時停止 · 解析中：残り 3件', 'paused'],
    [
      'the current phase first',
      ['/m/a', undefined, progress('ai', [entry('basic', '/m/a', 5), entry('ai', '/m/a', 7)]), false],
      '解析中：残り 7件',
      'spinner',
    ],
    [
      'another phase when the current one is done',
      ['/m/a', undefined, progress('ai', [entry('basic', '/m/a', 5), entry('ai', '/m/a', 0)]), false],
      '分類中：残り 5件',
      'spinner',
    ],
    [
      'its folder written with a trailing slash',
      ['/m/a', undefined, progress('ai', [entry('ai', '/m/a/', 2)]), false],
      '解析中：残り 2件',
      'spinner',
    ],
    ['nothing remaining', ['/m/a', undefined, progress('ai', [entry('ai', '/m/a', 0)]), false], '', 'folder'],
    ['another folder', ['/m/a', undefined, progress('ai', [entry('ai', '/m/ab', 4)]), false], '', 'folder'],
  ])('%s', (_, args, text, icon) => {
    const status = folderStatus(...args);
    expect(status.text).toBe(text);
    expect(status.icon).toBe(icon);
  });

  it('has the error text as tooltip', () => {
    expect(folderStatus('/m/a', { phase: 'error', error: 'Permission denied' }, null, false).tooltip).toBe('Permission denied');
  });
});
