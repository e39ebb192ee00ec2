// The help dialog: opening and closing, and the licence list that loads only when first opened.
import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { renderChrome } from '../app/testing';
import { filterLicenses, LICENSE_PAGE_SIZE, resetLicenses, type LicenseEntry } from './licenses';

function entry(n: number, license = 'MIT'): LicenseEntry {
  return { name: `lib-${String(n).padStart(3, '0')}`, version: '1.0.0', license, source: 'npm', homepage: null, text: `text ${n}` };
}

const ENTRIES = [
  ...Array.from({ length: 95 }, (_, i) => entry(i)),
  { ...entry(200, 'LGPL-2.1+'), name: 'libsoup-3.0-0', source: 'debian' as const },
];

beforeEach(() => resetLicenses());
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

/** Opens or closes the licence section as a click on its summary would. */
function setOpen(details: HTMLDetailsElement, open: boolean) {
  details.open = open;
  fireEvent(details, new Event('toggle'));
}

function openHelp() {
  const chrome = renderChrome();
  act(() => window.__lorvaneFrame!.openHelp());
  return chrome;
}

describe('help dialog', () => {
  it('opens with its heading and closes by Esc, by its close button and by 閉じる', () => {
    openHelp();
    expect(screen.getByRole('dialog', { name: 'Lorvane ガイド & ヘルプ' })).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Lorvane ガイド & ヘルプ' })).toBeNull();
    act(() => window.__lorvaneFrame!.openHelp());
    fireEvent.click(screen.getByTitle('閉じる (Esc)'));
    expect(screen.queryByRole('dialog', { name: 'Lorvane ガイド & ヘルプ' })).toBeNull();
    act(() => window.__lorvaneFrame!.openHelp());
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Lorvane ガイド & ヘルプ' })).getByRole('button', { name: '閉じる' }));
    expect(screen.queryByRole('dialog', { name: 'Lorvane ガイド & ヘルプ' })).toBeNull();
  });

  it('describes dragging a file out as the tile’s gesture: moving with the button held, not a long press', () => {
    openHelp();
    const row = [...document.querySelectorAll('tr')].find((tr) => tr.textContent?.includes('ファイルをドラッグで持ち出す'));
    const keys = row?.lastElementChild?.textContent ?? '';
    expect(keys).toBe('タイルを押したまま動かす');
    expect(keys).not.toContain('長押し');
  });

  it('loads the licences on the first opening only, and pages them 40 at a time', async () => {
    let release: () => void = () => {};
    const fetchMock = vi.fn(() => new Promise<Response>((resolve) => (release = () => resolve(new Response(JSON.stringify(ENTRIES))))));
    vi.stubGlobal('fetch', fetchMock);
    openHelp();
    expect(fetchMock).not.toHaveBeenCalled();
    const details = screen.getByText('ライセンス・著作権表示を開く').closest('details')!;
    setOpen(details, true);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(String(fetchMock.mock.calls[0][0 as never])).toMatch(/licenses\.json$/);
    expect(screen.getByText('ライセンスを読み込み中…')).toBeTruthy();
    await act(async () => release());
    const items = () => document.querySelectorAll('[data-license-list] > li');
    await waitFor(() => expect(items()).toHaveLength(LICENSE_PAGE_SIZE));
    fireEvent.click(screen.getByRole('button', { name: 'さらに表示（残り56件）' }));
    fireEvent.click(screen.getByRole('button', { name: 'さらに表示（残り16件）' }));
    expect(items()).toHaveLength(ENTRIES.length);
    expect(screen.queryByRole('button', { name: /さらに表示/ })).toBeNull();
    fireEvent.change(screen.getByPlaceholderText('ライブラリ名・ライセンスで検索'), { target: { value: 'lgpl' } });
    expect([...items()].map((li) => li.querySelector('summary span')!.textContent)).toEqual(['libsoup-3.0-0']);
    fireEvent.change(screen.getByPlaceholderText('ライブラリ名・ライセンスで検索'), { target: { value: 'mit' } });
    expect(items()).toHaveLength(LICENSE_PAGE_SIZE);
    setOpen(details, false);
    setOpen(details, true);
    expect(fetchMock).toHaveBeenCalledTimes(1);
  });

  it('says when the list cannot be loaded and tries again on the next opening', async () => {
    const fetchMock = vi.fn(async () => new Response('', { status: 404 }));
    vi.stubGlobal('fetch', fetchMock);
    openHelp();
    const details = screen.getByText('ライセンス・著作権表示を開く').closest('details')!;
    setOpen(details, true);
    await screen.findByText(/ライセンス一覧を読み込めませんでした/);
    setOpen(details, false);
    setOpen(details, true);
    expect(fetchMock).toHaveBeenCalledTimes(2);
  });

  it('the add-folder button closes the dialog and opens the folder picker', async () => {
    const chrome = openHelp();
    fireEvent.click(screen.getByRole('button', { name: 'メディアフォルダを追加する' }));
    expect(screen.queryByRole('dialog', { name: 'Lorvane ガイド & ヘルプ' })).toBeNull();
    // Outside the shell the picker answers nothing, so no scan is asked for.
    await new Promise((r) => setTimeout(r, 20));
    expect(chrome.names()).not.toContain('scan_folder');
  });
});

describe('filterLicenses', () => {
  it('matches every word against the name and the licence, ignoring case', () => {
    expect(filterLicenses(ENTRIES, '  ').length).toBe(ENTRIES.length);
    expect(filterLicenses(ENTRIES, 'LIB-09').map((e) => e.name)).toEqual(['lib-090', 'lib-091', 'lib-092', 'lib-093', 'lib-094']);
    expect(filterLicenses(ENTRIES, 'soup lgpl').map((e) => e.name)).toEqual(['libsoup-3.0-0']);
    expect(filterLicenses(ENTRIES, 'soup mit')).toEqual([]);
  });
});
