// The context menu's placement, entries and copy rules, its closing by the pointer, and the gallery's keys.
import { describe, expect, it, vi } from 'vitest';
import {
  CLOSED_MENUS,
  copyEntryState,
  deletesSelection,
  escapeAction,
  menuEntries,
  menuPosition,
  metadataCopyText,
  openMenusOf,
  PointerLeave,
  toggledMenu,
  withoutHeaderMenus,
  type GalleryMenus,
  type HeaderMenu,
  type MenuOptions,
  type OpenMenus,
} from './menuModel';
import { fullItem } from './testing';
import type { AiMetadata } from '../media/types';

function metadata(fields: Partial<AiMetadata>): AiMetadata {
  return {
    tool_type: 'comfyui',
    positive_prompt: null,
    negative_prompt: null,
    model_name: null,
    loras: [],
    seed: null,
    steps: null,
    sampler: null,
    cfg_scale: null,
    raw_workflow_json: null,
    raw_parameters_text: null,
    tags: [],
    ...fields,
  };
}

describe('menuPosition', () => {
  it.each([
    ['at the pointer', 100, 100, { x: 100, y: 100 }],
    ['shifted near the bottom right corner', 1270, 790, { x: 1080, y: 480 }],
    ['exactly at the limit', 1080, 480, { x: 1080, y: 480 }],
  ])('%s', (_name, x, y, expected) => {
    expect(menuPosition(x, y, 1280, 800)).toEqual(expected);
  });
});

describe('menuEntries', () => {
  const options: MenuOptions = { archiveComicDefault: false, comicAvailable: true, archiveAvailable: true };
  const labels = (entries: ReturnType<typeof menuEntries>) => entries.map((e) => (e === 'separator' ? '—' : e.label));

  it('offers an ordinary picture every entry in order', () => {
    expect(labels(menuEntries(fullItem('a'), options))).toEqual([
      '開く',
      'コミックモードで開く',
      'フォルダで開く',
      '—',
      'お気に入りに追加',
      '—',
      'コピー',
      'パスのコピー',
      'プロンプトのコピー',
      'ワークフローのコピー',
      '—',
      '削除',
    ]);
  });

  it('names the other way of opening an archive, and the favourite by its state', () => {
    const archive = fullItem('z', { media_type: 'archive', is_favorite: true });
    expect(labels(menuEntries(archive, options)).slice(0, 5)).toEqual([
      '開く',
      'コミックモードで開く',
      'フォルダで開く',
      '—',
      'お気に入りを解除',
    ]);
    expect(labels(menuEntries(archive, { ...options, archiveComicDefault: true }))[1]).toBe('ギャラリーで開く');
  });

  it.each([
    ['a click opens the entry list', false, { action: 'open-comic', label: 'コミックモードで開く' }],
    ['a click opens the reader', true, { action: 'open-archive', label: 'ギャラリーで開く' }],
  ])('offers an archive the way a click does not take: %s', (_name, archiveComicDefault, entry) => {
    expect(menuEntries(fullItem('z', { media_type: 'archive' }), { ...options, archiveComicDefault })[1]).toEqual(entry);
  });

  it('gives a temporary item no favourite, and leaves out what the page cannot open', () => {
    const entries = labels(
      menuEntries(fullItem('t', { is_temp: true, media_type: 'archive' }), { ...options, comicAvailable: false, archiveAvailable: false }),
    );
    expect(entries).toEqual([
      '開く',
      'フォルダで開く',
      '—',
      'コピー',
      'パスのコピー',
      'プロンプトのコピー',
      'ワークフローのコピー',
      '—',
      '削除',
    ]);
  });

  it('offers an archive entry the viewer, extraction and the picture copy', () => {
    const entry = fullItem('e', { archive_id: 'arc', archive_entry: 'p/1.png' });
    expect(labels(menuEntries(entry, options))).toEqual([
      'ビューアーで開く',
      'コミックモードで開く',
      '—',
      'ダウンロード',
      '名前を付けて保存...',
      '—',
      '画像のコピー',
      'プロンプトのコピー',
      'ワークフローのコピー',
    ]);
    expect(labels(menuEntries({ ...entry, media_type: 'text' }, options))[1]).toBe('—');
  });

  it('enables the prompt and workflow copies only with stored generation metadata', () => {
    expect(copyEntryState(fullItem('a', { has_metadata: 3 }), 'copy-prompt')).toEqual({
      enabled: true,
      title: 'AIプロンプトをクリップボードにコピー',
    });
    expect(copyEntryState(fullItem('a', { has_metadata: 2 }), 'copy-prompt')).toEqual({
      enabled: false,
      title: 'AIメタデータがありません',
    });
    expect(copyEntryState(fullItem('a', { has_metadata: 3 }), 'copy-workflow').title).toBe('ComfyUI / WebUI ワークフローデータをコピー');
    expect(copyEntryState(fullItem('a', { has_metadata: 1 }), 'copy-workflow')).toEqual({
      enabled: false,
      title: 'ワークフロー情報がありません',
    });
  });
});

describe('metadataCopyText', () => {
  it.each<[string, 'copy-prompt' | 'copy-workflow', AiMetadata | null, AiMetadata | null, string | null, boolean]>([
    [
      'the item’s own prompt, no fetch',
      'copy-prompt',
      metadata({ positive_prompt: 'own' }),
      metadata({ positive_prompt: 'far' }),
      'own',
      false,
    ],
    ['the fetched prompt', 'copy-prompt', null, metadata({ positive_prompt: 'far', raw_parameters_text: 'raw' }), 'far', true],
    [
      'the fetched parameter text without a prompt',
      'copy-prompt',
      metadata({ raw_parameters_text: 'own raw' }),
      metadata({ raw_parameters_text: 'raw' }),
      'raw',
      true,
    ],
    ['the item’s own workflow', 'copy-workflow', metadata({ raw_workflow_json: '{"1":{}}' }), null, '{"1":{}}', false],
    ['the fetched workflow', 'copy-workflow', null, metadata({ raw_workflow_json: '{}', raw_parameters_text: 'raw' }), '{}', true],
    [
      'the fetched parameter text without a workflow',
      'copy-workflow',
      null,
      metadata({ raw_parameters_text: 'Steps: 20' }),
      'Steps: 20',
      true,
    ],
    ['nothing when the fetch answers null', 'copy-workflow', null, null, null, true],
    [
      'nothing for empty texts',
      'copy-prompt',
      metadata({ positive_prompt: '' }),
      metadata({ positive_prompt: '', raw_parameters_text: '' }),
      null,
      true,
    ],
  ])('%s', async (_name, action, own, fetched, expected, fetches) => {
    const fetch = vi.fn(async () => fetched);
    expect(await metadataCopyText(fullItem('a', { metadata: own }), action, fetch)).toBe(expected);
    expect(fetch).toHaveBeenCalledTimes(fetches ? 1 : 0);
  });
});

describe('PointerLeave', () => {
  const tile = { left: 0, top: 0, right: 100, bottom: 100 };
  const menu = { left: 300, top: 0, right: 500, bottom: 300 };

  it('closes only after the pointer has been over the tile or the menu and then left both by more than 15 px', () => {
    const leave = new PointerLeave();
    expect(leave.move(200, 200, [tile, menu])).toBe(false);
    expect(leave.move(50, 50, [tile, menu])).toBe(false);
    expect(leave.move(115, 50, [tile, menu])).toBe(false);
    expect(leave.move(290, 50, [tile, menu])).toBe(false);
    expect(leave.move(200, 50, [tile, menu])).toBe(true);
  });
});

describe('gallery keys', () => {
  const none: OpenMenus = { contextMenu: false, lowResMenu: false, sortMenu: false, calendar: false, subfolderMenu: false };
  it.each<[string, Partial<OpenMenus>, number, boolean, ReturnType<typeof escapeAction>]>([
    ['a menu open closes before the selection clears', { sortMenu: true }, 2, false, 'close-menus'],
    ['the context menu', { contextMenu: true }, 0, true, 'close-menus'],
    ['the calendar', { calendar: true }, 1, false, 'close-menus'],
    ['then the selection', {}, 2, true, 'clear-selection'],
    ['then the archive session', {}, 0, true, 'close-archive'],
    ['nothing to do', {}, 0, false, null],
  ])('Escape: %s', (_name, open, selected, archive, action) => {
    expect(escapeAction({ ...none, ...open }, selected, archive)).toBe(action);
  });

  it('Delete acts only on a selection with the viewer closed', () => {
    expect(deletesSelection(3, false)).toBe(true);
    expect(deletesSelection(3, true)).toBe(false);
    expect(deletesSelection(0, false)).toBe(false);
  });
});

describe('the gallery menus', () => {
  type Menus = GalleryMenus<string>;
  const open = (patch: Partial<Menus>): Menus => ({ ...CLOSED_MENUS, ...patch });
  it.each<[string, Menus, HeaderMenu, Menus]>([
    ['opens a closed menu', CLOSED_MENUS, 'sort', open({ sort: true })],
    ['closes the open one', open({ sort: true }), 'sort', CLOSED_MENUS],
    ['opens another alone', open({ sort: true }), 'calendar', open({ calendar: true })],
    ['closes the tile menu', open({ context: 'tile' }), 'lowRes', open({ lowRes: true })],
  ])('a header button %s', (_name, menus, menu, next) => {
    expect(toggledMenu(menus, menu)).toEqual(next);
  });

  it.each<[string, Menus, Menus]>([
    ['closes every header menu', open({ sort: true, subfolder: true }), CLOSED_MENUS],
    ['keeps the tile menu', open({ calendar: true, context: 'tile' }), open({ context: 'tile' })],
  ])('a click elsewhere %s', (_name, menus, next) => {
    expect(withoutHeaderMenus(menus)).toEqual(next);
  });

  it('leaves the same menus when no header menu was open, so nothing renders again', () => {
    const menus = open({ context: 'tile' });
    expect(withoutHeaderMenus(menus)).toBe(menus);
  });

  it.each<[Menus, OpenMenus]>([
    [CLOSED_MENUS, { contextMenu: false, lowResMenu: false, sortMenu: false, calendar: false, subfolderMenu: false }],
    [
      open({ context: 'tile', lowRes: true }),
      { contextMenu: true, lowResMenu: true, sortMenu: false, calendar: false, subfolderMenu: false },
    ],
    [
      open({ sort: true, calendar: true, subfolder: true }),
      { contextMenu: false, lowResMenu: false, sortMenu: true, calendar: true, subfolderMenu: true },
    ],
  ])('Escape sees %j as %j', (menus, seen) => {
    expect(openMenusOf(menus)).toEqual(seen);
  });
});
