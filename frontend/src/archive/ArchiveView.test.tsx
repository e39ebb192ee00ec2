// An archive opened from its tile in the page root, over a scripted back end: its entries replace the
// catalog window, the archive bar filters by subfolder, and leaving brings the gallery back as it was.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { App } from '../app/App';
import { BootController } from '../page/boot';
import { fullItem, hexId, packet, recordBytes } from '../gallery/testing';
import { dispatchEvent } from '../shell/events';

const picked: (string | null)[] = [];
vi.mock('../shell', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../shell')>()),
  pickFolder: async () => picked.shift() ?? null,
}));

afterEach(cleanup);

const ARCHIVE = hexId(1);
const entries = ['v1/a.png', 'v1/b.png', 'v2/c.png'].map((name, i) =>
  fullItem(`e${i}`, { file_name: name.split('/')[1], archive_entry: name, archive_path: '/media/pics/book.zip' }),
);

async function renderWithArchive(
  history: unknown = null,
  settings: Record<string, unknown> = {},
  routes: Record<string, (args: Record<string, unknown>) => unknown> = {},
) {
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  const records = [recordBytes({ id: hexId(0) }), recordBytes({ id: ARCHIVE, mediaIndex: 4 }), recordBytes({ id: hexId(2) })];
  const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
    get_app_settings: () => ({
      is_sidebar_open: false,
      layout_mode: 'Tile',
      grid_size: 'medium',
      sort_by: 'date_desc',
      only_favorites: true,
      ...settings,
    }),
    check_db_migration: () => false,
    get_watched_folders: () => ['/media/pics'],
    get_catalog_window: () => packet({ total_count: 3 }, records).buffer,
    get_items_by_ids: (args) =>
      (args.ids as string[]).includes(ARCHIVE)
        ? [{ ...fullItem(ARCHIVE, { media_type: 'archive', file_name: 'book.zip', extension: 'zip' }), path: '/media/pics/book.zip' }]
        : [],
    get_item_path: () => '/media/pics/book.zip',
    get_reading_history: () => history,
    get_all_reading_history: () => [
      { archive_path: '/media/pics/book.zip', last_page: 11, total_pages: 30, progress_percent: 40, reading_direction: 'right_to_left' },
    ],
    open_archive_by_id: () => ({ path: '/media/pics/book.zip', items: entries }),
    ...routes,
  };
  const invoke = vi.fn(async (name: string, args: Record<string, unknown> = {}) => {
    calls.push({ name, args });
    return answers[name]?.(args) ?? null;
  });
  const boot = new BootController({ invoke, inShell: async () => true });
  render(<App boot={boot} reload={() => {}} invoke={invoke} shellInfo={async () => ({ transport: 'http', assetBase: '/' })} />);
  await waitFor(() => expect(document.querySelector(`[data-tile-id="${ARCHIVE}"]`)).not.toBeNull());
  const named = (name: string) => calls.filter((c) => c.name === name);
  const tileIds = () => [...document.querySelectorAll('[data-tile-id]')].map((t) => t.getAttribute('data-tile-id'));
  return { named, tileIds };
}

describe('archive views', () => {
  it('opens from its tile, filters by subfolder and leaves back to the gallery it came from', async () => {
    const g = await renderWithArchive({ archive_path: '/media/pics/book.zip', last_subfolder: 'v1', sort_by: 'name_asc' });
    fireEvent.click(document.querySelector(`[data-tile-id="${ARCHIVE}"]`)!);
    await waitFor(() => expect(g.tileIds()).toEqual(['e0', 'e1']));
    expect(g.named('open_archive_by_id')).toEqual([{ name: 'open_archive_by_id', args: { archiveId: ARCHIVE } }]);
    // Saves made inside the archive keep the gallery's own sort and filters.
    expect(g.named('save_app_settings').at(-1)?.args.settings).toMatchObject({ sort_by: 'date_desc', only_favorites: true });
    expect(screen.getByTestId('gallery-title').textContent).toBe('📦 プレビュー');

    fireEvent.click(screen.getByRole('button', { name: /v1\// }));
    fireEvent.click(screen.getByRole('menuitemradio', { name: 'v2/' }));
    await waitFor(() => expect(g.tileIds()).toEqual(['e2']));
    expect(g.named('save_archive_view_state').at(-1)?.args).toEqual({
      archivePath: '/media/pics/book.zip',
      lastSubfolder: 'v2',
      sortBy: 'name_asc',
      filterExtensions: null,
      maxDimension: null,
    });

    act(() => void fireEvent.keyDown(document.body, { key: 'Escape' }));
    await waitFor(() => expect(g.tileIds()).toEqual([hexId(0), ARCHIVE, hexId(2)]));
    expect(g.named('close_archive_by_id')).toEqual([{ name: 'close_archive_by_id', args: { archiveId: ARCHIVE } }]);
    expect(screen.getByTestId('gallery-title').textContent).toBe('お気に入り');
    // The gallery's sort and favourites filter went back into the catalog's filter.
    expect(g.named('get_catalog_window').at(-1)?.args.filter).toMatchObject({ sort_by: 'date_desc', only_favorites: true });
    // Entering asked the catalog nothing (the archive's own filters are no catalog view); one request on
    // leaving, at the tile the gallery showed first before the archive.
    expect(g.named('get_catalog_window').map((c) => c.args.anchorId)).toEqual([null, hexId(0)]);
  });

  it("choosing a media folder in the sidebar leaves the archive toward that folder, with the gallery's other filters", async () => {
    const g = await renderWithArchive(null, { is_sidebar_open: true });
    fireEvent.click(document.querySelector(`[data-tile-id="${ARCHIVE}"]`)!);
    await waitFor(() => expect(g.tileIds()).toEqual(['e0', 'e1', 'e2']));
    const row = () => document.querySelector('[data-folder-row="/media/pics"] button[title="/media/pics"]')!;
    fireEvent.click(row());
    await waitFor(() => expect(g.named('close_archive_by_id')).toHaveLength(1));
    await waitFor(() => expect(g.tileIds()).toEqual([hexId(0), ARCHIVE, hexId(2)]));
    expect(row().getAttribute('aria-pressed')).toBe('true');
    expect(g.named('get_catalog_window').at(-1)?.args.filter).toMatchObject({ folder_path: '/media/pics', only_favorites: true });
  });

  it("shows the reading progress on the archive's tile from the history map", async () => {
    await renderWithArchive();
    await waitFor(() =>
      expect(document.querySelector(`[data-tile-id="${ARCHIVE}"] [title="読書進捗: P.12 / 30 (40%)"]`)?.textContent).toBe('40%'),
    );
  });

  it('with the comic mode setting on, the tile opens the reader at the stored folder and closes back to the gallery', async () => {
    const g = await renderWithArchive(
      {
        archive_path: '/media/pics/book.zip',
        last_subfolder: 'v2',
        last_page: 0,
        total_pages: 1,
        progress_percent: 0,
        reading_direction: 'right_to_left',
      },
      { archive_default_comic_mode: true },
    );
    fireEvent.click(document.querySelector(`[data-tile-id="${ARCHIVE}"]`)!);
    await waitFor(() => expect(screen.getByTestId('comic-reader')).toBeTruthy());
    expect(screen.getByTitle('ZIP内フォルダ切替 (↑ / ↓)').textContent).toBe('v2/');
    await waitFor(() => expect(screen.getByTestId('comic-page-field').textContent).toBe('P. 1 / 1 (100%)'));
    fireEvent.click(screen.getByTitle('閉じる (Esc)'));
    await waitFor(() => expect(screen.queryByTestId('comic-reader')).toBeNull());
    // The archive was read without an archive session: nothing to close, and the gallery is as it was.
    expect(g.named('close_archive_by_id')).toHaveLength(0);
    expect(g.tileIds()).toEqual([hexId(0), ARCHIVE, hexId(2)]);
  });

  it('puts the search aside at once while inside, and gives it back on leaving', async () => {
    const g = await renderWithArchive();
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'cat' } });
    await waitFor(() => expect(g.named('get_catalog_window').at(-1)?.args.filter).toMatchObject({ query: 'cat' }));
    fireEvent.click(document.querySelector(`[data-tile-id="${ARCHIVE}"]`)!);
    await waitFor(() => expect(g.tileIds()).toEqual(['e0', 'e1', 'e2']));
    expect((screen.getByRole('searchbox') as HTMLInputElement).value).toBe('');
    const before = g.named('get_catalog_window').length;
    fireEvent.click(screen.getByTitle('アーカイブを閉じて戻る (Esc)'));
    await waitFor(() => expect(g.named('get_catalog_window').length).toBe(before + 1));
    expect(g.named('get_catalog_window').at(-1)?.args.filter).toMatchObject({ query: 'cat' });
    expect((screen.getByRole('searchbox') as HTMLInputElement).value).toBe('cat');
  });

  it('choosing a preview leaves the archive toward it; an archive opened from a preview leaves back to the preview', async () => {
    const PREVIEW = '/tmp/prev';
    const previewArchive = hexId(0xb1);
    const previewItems = [
      {
        ...fullItem(previewArchive, { media_type: 'archive', file_name: 'p.zip', extension: 'zip', directory: PREVIEW }),
        path: `${PREVIEW}/p.zip`,
      },
      { ...fullItem(hexId(0xb2), { file_name: 'p.png', directory: PREVIEW }), path: `${PREVIEW}/p.png` },
    ];
    picked.push(PREVIEW);
    const g = await renderWithArchive(
      null,
      { is_sidebar_open: true, only_favorites: false },
      {
        scan_temp_folder: () => ({ folder_path: PREVIEW, items: previewItems, total_files: 2, is_complete: true, generation: 3 }),
      },
    );
    fireEvent.click(document.querySelector(`[data-tile-id="${ARCHIVE}"]`)!);
    await waitFor(() => expect(g.tileIds()).toEqual(['e0', 'e1', 'e2']));
    fireEvent.click(screen.getByTitle('DBを汚さず一時的にフォルダをプレビュー'));
    await waitFor(() => expect(g.tileIds().sort()).toEqual([previewArchive, hexId(0xb2)].sort()));
    expect(g.named('close_archive_by_id')).toEqual([{ name: 'close_archive_by_id', args: { archiveId: ARCHIVE } }]);
    const row = () => screen.getByTitle(`一時プレビュー: ${PREVIEW}`);
    expect(row().getAttribute('aria-pressed')).toBe('true');

    fireEvent.click(document.querySelector(`[data-tile-id="${previewArchive}"]`)!);
    await waitFor(() => expect(g.tileIds()).toEqual(['e0', 'e1', 'e2']));
    expect(row().getAttribute('aria-pressed')).toBe('false');
    act(() => void fireEvent.keyDown(document.body, { key: 'Escape' }));
    await waitFor(() => expect(g.tileIds().sort()).toEqual([previewArchive, hexId(0xb2)].sort()));
    expect(row().getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByTestId('gallery-title').textContent).toBe('⚡ 一時: prev');
  });

  it('says that an archive has nothing to show only once its listing answered so, not while it opens', async () => {
    const EMPTY = '表示可能なメディアが見つかりませんでした';
    let listing: typeof entries = entries;
    let answer = () => {};
    const g = await renderWithArchive(
      null,
      {},
      {
        open_archive_by_id: () =>
          new Promise((resolve) => {
            answer = () => resolve({ path: '/media/pics/book.zip', items: listing });
          }),
      },
    );
    let seen = 0;
    const observer = new MutationObserver(() => {
      if (document.body.textContent?.includes(EMPTY)) seen++;
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    try {
      fireEvent.click(document.querySelector(`[data-tile-id="${ARCHIVE}"]`)!);
      // The listing answers after the grid took the opening archive's empty list, which it does before it
      // asks for the listing.
      await waitFor(() => expect(g.named('open_archive_by_id')).toHaveLength(1));
      await waitFor(() => expect(screen.getByTestId('gallery-count').textContent).toBe('展開中...'));
      act(() => answer());
      await waitFor(() => expect(g.tileIds()).toEqual(['e0', 'e1', 'e2']));
      expect(seen).toBe(0);

      fireEvent.click(screen.getByTitle('アーカイブを閉じて戻る (Esc)'));
      await waitFor(() => expect(g.tileIds()).toEqual([hexId(0), ARCHIVE, hexId(2)]));
      listing = [];
      fireEvent.click(document.querySelector(`[data-tile-id="${ARCHIVE}"]`)!);
      await waitFor(() => expect(g.named('open_archive_by_id')).toHaveLength(2));
      act(() => answer());
      await screen.findByText(EMPTY);
    } finally {
      observer.disconnect();
    }
  });

  it('counts nothing while its entries are on their way, and counts them once they are shown', async () => {
    let answer: (listing: unknown) => void = () => {};
    const g = await renderWithArchive(null, {}, { open_archive_by_id: () => new Promise((resolve) => (answer = resolve)) });
    fireEvent.click(document.querySelector(`[data-tile-id="${ARCHIVE}"]`)!);
    await waitFor(() => expect(screen.getByText('アーカイブを展開中...')).toBeTruthy());
    expect(screen.getByTestId('gallery-count').textContent).toBe('展開中...');
    answer({ path: '/media/pics/book.zip', items: entries });
    await waitFor(() => expect(g.tileIds()).toEqual(['e0', 'e1', 'e2']));
    expect(screen.getByTestId('gallery-count').textContent).toBe('3 件');
  });

  describe('the press that closes a menu over the entry list', () => {
    const openers: [string, () => void, () => Element | null][] = [
      ['the sort menu', () => fireEvent.click(screen.getByTestId('sort-button')), () => screen.queryByTestId('sort-menu')],
      [
        'the low-resolution menu',
        () => fireEvent.click(screen.getByTitle('低解像度フィルター')),
        () => screen.queryByTestId('low-res-menu'),
      ],
      ['the calendar', () => fireEvent.click(screen.getByTestId('date-button')), () => screen.queryByTestId('calendar-picker')],
      [
        'the subfolder menu',
        () => fireEvent.click(screen.getByRole('button', { name: /全フォルダ/ })),
        () => screen.queryByRole('toolbar', { name: 'アーカイブ' })?.querySelector('[role="menu"]') ?? null,
      ],
      [
        'the tile menu',
        () => fireEvent.contextMenu(document.querySelector('[data-tile-id="e0"]')!, { clientX: 10, clientY: 10 }),
        () => screen.queryByTestId('tile-context-menu'),
      ],
    ];
    const entry = () => document.querySelector('[data-tile-id="e1"]')!;
    const viewerItem = () => document.querySelector('[data-viewer]')?.getAttribute('data-viewer-item') ?? null;
    const mainPress = (target: Element) => {
      fireEvent.pointerDown(target, { button: 0 });
      fireEvent.mouseDown(target, { button: 0 });
      fireEvent.pointerUp(target, { button: 0 });
      fireEvent.mouseUp(target, { button: 0 });
      fireEvent.click(target, { button: 0 });
    };
    const rightPress = (target: Element) => {
      fireEvent.pointerDown(target, { button: 2 });
      fireEvent.mouseDown(target, { button: 2 });
      fireEvent.contextMenu(target, { button: 2, clientX: 40, clientY: 40 });
      fireEvent.pointerUp(target, { button: 2 });
      fireEvent.mouseUp(target, { button: 2 });
    };

    it.each(openers)('%s: a press on an entry only closes it, and the next press opens the entry', async (_, open, menu) => {
      const g = await renderWithArchive();
      fireEvent.click(document.querySelector(`[data-tile-id="${ARCHIVE}"]`)!);
      await waitFor(() => expect(g.tileIds()).toEqual(['e0', 'e1', 'e2']));
      open();
      expect(menu()).not.toBeNull();
      mainPress(entry());
      expect(menu()).toBeNull();
      expect(viewerItem()).toBeNull();
      mainPress(entry());
      expect(viewerItem()).toBe('e1');
    });

    it.each(openers)('%s: a right press on an entry only closes it, and opens no tile menu', async (_, open, menu) => {
      const g = await renderWithArchive();
      fireEvent.click(document.querySelector(`[data-tile-id="${ARCHIVE}"]`)!);
      await waitFor(() => expect(g.tileIds()).toEqual(['e0', 'e1', 'e2']));
      open();
      rightPress(entry());
      expect(menu()).toBeNull();
      expect(screen.queryByTestId('tile-context-menu')).toBeNull();
      rightPress(entry());
      expect(screen.queryByTestId('tile-context-menu')).not.toBeNull();
    });
  });

  describe('an archive whose ZIP goes away while its entry list is shown', () => {
    const GONE = 'アーカイブが移動または削除されました: book.zip';
    const notice = () => document.querySelector('[aria-live="polite"] [role="status"]')?.textContent ?? null;

    /** The archive's entry list on screen over a back end whose archive can be taken away. */
    async function openedArchive() {
      let present = true;
      const g = await renderWithArchive(
        null,
        {},
        {
          open_archive_by_id: () => {
            if (!present) throw 'Archive file does not exist';
            return { path: '/media/pics/book.zip', items: entries };
          },
        },
      );
      fireEvent.click(document.querySelector(`[data-tile-id="${ARCHIVE}"]`)!);
      await waitFor(() => expect(g.tileIds()).toEqual(['e0', 'e1', 'e2']));
      return { ...g, takeAway: () => (present = false) };
    }

    async function expectBackInGallery(g: Awaited<ReturnType<typeof openedArchive>>) {
      await waitFor(() => expect(g.tileIds()).toEqual([hexId(0), ARCHIVE, hexId(2)]));
      expect(screen.queryByRole('toolbar', { name: 'アーカイブ' })).toBeNull();
      expect(notice()).toBe(GONE);
      expect(g.named('close_archive_by_id')).toEqual([{ name: 'close_archive_by_id', args: { archiveId: ARCHIVE } }]);
    }

    it.each([
      ['deleted', { created: [], deleted: 1, deleted_ids: [ARCHIVE] }],
      [
        'rewritten in place',
        { created: [fullItem(ARCHIVE, { media_type: 'archive', file_name: 'book.zip' })], deleted: 0, deleted_ids: [] },
      ],
    ])('%s: the list is read again and, the file being gone, closes back to the gallery with a notice', async (_, batch) => {
      const g = await openedArchive();
      g.takeAway();
      act(() => dispatchEvent('media-items-batch-sync', batch));
      await expectBackInGallery(g);
      expect(g.named('open_archive_by_id')).toHaveLength(2);
    });

    it('a batch about other items reads nothing again', async () => {
      const g = await openedArchive();
      act(() => dispatchEvent('media-items-batch-sync', { created: [], deleted: 1, deleted_ids: [hexId(2)] }));
      await new Promise((resolve) => setTimeout(resolve, 50));
      expect(g.named('open_archive_by_id')).toHaveLength(1);
      expect(g.tileIds()).toEqual(['e0', 'e1', 'e2']);
    });

    it('an entry whose picture fails, the scheme answering 404, reads the list again', async () => {
      const g = await openedArchive();
      const heads: string[] = [];
      vi.stubGlobal(
        'fetch',
        vi.fn(async (url: string, init?: RequestInit) => {
          heads.push(`${init?.method} ${url}`);
          return new Response(null, { status: 404 });
        }),
      );
      try {
        g.takeAway();
        const picture = document.querySelector('[data-tile-id="e1"] img');
        expect(picture).not.toBeNull();
        fireEvent.error(picture!);
        await expectBackInGallery(g);
        expect(heads).toHaveLength(1);
        expect(heads[0]).toMatch(/^HEAD .*entry=v1%2Fb\.png/);
      } finally {
        vi.unstubAllGlobals();
      }
    });

    it.each([
      ['its own folder', '/media/pics', true, true],
      ['a folder above it', '/media', true, true],
      ['a folder whose items stay (inside another watched folder)', '/media/pics', false, false],
      ['another folder', '/media/pictures', true, false],
    ])('its media folder removed, %s: leaves with a notice when its items go', async (_, folder, cleanupPending, leaves) => {
      const g = await openedArchive();
      act(() => dispatchEvent('folder-unwatched', { folder_path: folder, cleanup_pending: cleanupPending }));
      if (leaves) {
        await waitFor(() => expect(screen.queryByRole('toolbar', { name: 'アーカイブ' })).toBeNull());
        expect(notice()).toBe(GONE);
        expect(g.named('close_archive_by_id')).toHaveLength(1);
      } else {
        await new Promise((resolve) => setTimeout(resolve, 50));
        expect(screen.getByRole('toolbar', { name: 'アーカイブ' })).toBeTruthy();
        expect(notice()).toBeNull();
        expect(g.tileIds()).toEqual(['e0', 'e1', 'e2']);
      }
    });
  });
});
