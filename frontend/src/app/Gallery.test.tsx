// The gallery in the page root over a scripted back end: the header's count, the keys in their order, the
// tile menu's placement and the filters cleared at once.
import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { renderGalleryPage, type Routes } from '../gallery/pageTesting';
import { hexId, packet, recordBytes, windowPacket } from '../gallery/testing';
import { dispatchEvent } from '../shell/events';

afterEach(cleanup);

async function renderGallery(settings: Record<string, unknown> = {}, routes: Routes = {}, options: { tiles?: boolean } = {}) {
  const page = await renderGalleryPage(settings, routes, options);
  const selectTile = (n: number) => fireEvent.click(document.querySelector(`[data-tile-id="${hexId(n)}"] [data-select-box]`)!);
  const key = (k: string, target: Element = document.body) => act(() => void fireEvent.keyDown(target, { key: k }));
  return { ...page, selectTile, key };
}

const selectionBar = () => screen.queryByTestId('selection-bar');

/**
 * The page's default catalog (the window holds 2000 of 12,345) as a back end keeps it: what went to the
 * recycle bin is gone from every later answer, as from the refresh that follows a deletion.
 */
/** The full items of `get_items_by_ids`, each named after the last two digits of its id. */
function detailsOf({ ids }: Record<string, unknown>) {
  return (ids as string[]).map((id) => ({
    id,
    file_name: `${id.slice(-2)}.png`,
    directory: '/media/pics',
    extension: 'png',
    media_type: 'image',
    file_size: 1,
    created_at: 1,
    modified_at: 1,
    width: 10,
    height: 10,
    has_metadata: 2,
    is_favorite: false,
    rating: 0,
  }));
}

function trashingCatalog(): Routes {
  const trashed = new Set<string>();
  const trash = (ids: string[]) => {
    for (const id of ids) trashed.add(id);
    return null;
  };
  return {
    get_catalog_window: () => {
      const records = Array.from({ length: 2000 }, (_, i) => ({ id: hexId(i), time: 1000 + i }))
        .filter(({ id }) => !trashed.has(id))
        .map((fields) => recordBytes(fields));
      return packet({ total_count: 12_345 - trashed.size, sample_timestamps: [1000, 3000] }, records).buffer;
    },
    delete_item_to_trash: ({ id }) => trash([id as string]),
    batch_delete_items_to_trash: ({ ids }) => trash(ids as string[]),
  };
}

describe('the gallery', () => {
  it('counts the whole result with digit grouping while the window holds 2000', async () => {
    await renderGallery();
    expect(screen.getByTestId('gallery-count').textContent).toBe('12,345 件');
    expect(screen.getByTestId('gallery-title').textContent).toBe('ギャラリー');
  });

  it('Escape closes the sort menu and keeps the selection, and only a second Escape clears it', async () => {
    const g = await renderGallery();
    g.selectTile(0);
    g.selectTile(1);
    fireEvent.click(screen.getByTestId('sort-button'));
    expect(screen.getByTestId('sort-menu')).toBeTruthy();
    g.key('Escape');
    expect(screen.queryByTestId('sort-menu')).toBeNull();
    expect(selectionBar()?.textContent).toContain('2 選択中');
    g.key('Escape');
    expect(selectionBar()).toBeNull();
  });

  it('closes the tile menu with Escape first too, and places it inside the window', async () => {
    const g = await renderGallery();
    g.selectTile(3);
    fireEvent.contextMenu(document.querySelector(`[data-tile-id="${hexId(2)}"]`)!, {
      clientX: window.innerWidth - 5,
      clientY: window.innerHeight - 5,
    });
    const menu = screen.getByTestId('tile-context-menu');
    expect(menu.style.left).toBe(`${window.innerWidth - 200}px`);
    expect(menu.style.top).toBe(`${window.innerHeight - 320}px`);
    g.key('Escape');
    expect(screen.queryByTestId('tile-context-menu')).toBeNull();
    expect(selectionBar()).not.toBeNull();
  });

  it('the press that closes the tile menu does nothing else: the tile under it opens with the next click', async () => {
    await renderGallery();
    fireEvent.contextMenu(document.querySelector(`[data-tile-id="${hexId(2)}"]`)!, { clientX: 10, clientY: 10 });
    const other = document.querySelector(`[data-tile-id="${hexId(5)}"]`)!;
    const press = () => {
      fireEvent.pointerDown(other, { button: 0 });
      fireEvent.pointerUp(other, { button: 0 });
      fireEvent.click(other);
    };
    press();
    expect(screen.queryByTestId('tile-context-menu')).toBeNull();
    expect(document.querySelector('[data-viewer]')).toBeNull();
    await act(() => new Promise((done) => setTimeout(done, 10)));
    press();
    expect(document.querySelector('[data-viewer]')?.getAttribute('data-viewer-item')).toBe(hexId(5));
  });

  it('keeps the tile menu open through a scroll the page makes, and closes it when the user scrolls', async () => {
    await renderGallery();
    fireEvent.contextMenu(document.querySelector(`[data-tile-id="${hexId(2)}"]`)!, { clientX: 10, clientY: 10 });
    const grid = screen.getByTestId('gallery-grid');
    grid.scrollTop = 300;
    fireEvent.scroll(grid);
    expect(screen.queryByTestId('tile-context-menu')).not.toBeNull();
    fireEvent.wheel(grid, { deltaY: 100 });
    expect(screen.queryByTestId('tile-context-menu')).toBeNull();
  });

  it('opens the viewer from a tile over the window, fills the placeholder, and Escape closes only the viewer', async () => {
    const g = await renderGallery({}, { get_items_by_ids: detailsOf, ...trashingCatalog() });
    fireEvent.click(document.querySelector(`[data-tile-id="${hexId(5)}"]`)!);
    const viewer = () => document.querySelector('[data-viewer]');
    expect(viewer()?.getAttribute('data-viewer-item')).toBe(hexId(5));
    await waitFor(() => expect(screen.getByText('6 / 12345')).toBeTruthy());
    await waitFor(() => expect(document.querySelector('[data-viewer-file-name]')?.textContent).toBe('05.png'));
    g.key('ArrowRight');
    expect(viewer()?.getAttribute('data-viewer-item')).toBe(hexId(6));
    g.key('Delete');
    await waitFor(() => expect(g.named('delete_item_to_trash').map((c) => c.args.id)).toEqual([hexId(6)]));
    await waitFor(() => expect(viewer()?.getAttribute('data-viewer-item')).toBe(hexId(7)));
    g.key('Escape');
    expect(viewer()).toBeNull();
    expect(document.querySelector(`[data-tile-id="${hexId(6)}"]`)).toBeNull();
  });

  it('fills the placeholder that quick presses come to rest on', async () => {
    const g = await renderGallery({}, { get_items_by_ids: detailsOf });
    fireEvent.click(document.querySelector(`[data-tile-id="${hexId(5)}"]`)!);
    const name = () => document.querySelector('[data-viewer-file-name]')?.textContent;
    await waitFor(() => expect(name()).toBe('05.png'));
    // The first press steps at once; the 19 made while it is drawn come to rest on an item past the tiles on
    // screen, which the gallery does not fill itself.
    for (let n = 0; n < 20; n++) g.key('ArrowRight');
    await waitFor(() => expect(screen.getByText('26 / 12345')).toBeTruthy());
    await waitFor(() => expect(name()).toBe('19.png'));
  });

  it('deletes the selection with Delete, but not while typing in the search field', async () => {
    const g = await renderGallery({}, trashingCatalog());
    g.selectTile(4);
    g.key('Delete', screen.getByRole('searchbox'));
    expect(g.named('batch_delete_items_to_trash')).toHaveLength(0);
    g.key('Delete');
    await waitFor(() =>
      expect(g.named('batch_delete_items_to_trash')).toEqual([{ name: 'batch_delete_items_to_trash', args: { ids: [hexId(4)] } }]),
    );
    await waitFor(() => expect(document.querySelector(`[data-tile-id="${hexId(4)}"]`)).toBeNull());
    expect(selectionBar()).toBeNull();
  });

  it('clears every filter from the chips row and saves the cleared settings', async () => {
    const g = await renderGallery({ only_favorites: true, max_dimension: 256, selected_media_types: ['image', 'video'] });
    expect(screen.getByTestId('gallery-title').textContent).toBe('お気に入り');
    expect(screen.getByTestId('filter-chips').textContent).toContain('低解像度 ≤ 256px');
    fireEvent.click(screen.getByText('条件をクリア'));
    expect(screen.queryByTestId('filter-chips')).toBeNull();
    expect(screen.getByTestId('gallery-title').textContent).toBe('ギャラリー');
    await waitFor(() => {
      const filter = g.named('get_catalog_window').at(-1)!.args.filter as Record<string, unknown>;
      expect(filter).toMatchObject({ only_favorites: false, max_dimension: null });
      expect(filter.media_types).toBeUndefined();
    });
  });

  it('removes one chip’s filter and leaves the others', async () => {
    const g = await renderGallery({ selected_media_types: ['image', 'video'], selected_extensions: ['png', 'jpg'] });
    expect(screen.getByTestId('gallery-title').textContent).toBe('複合メディア (2種)');
    const removeChip = (label: string) => fireEvent.click(document.querySelector(`[data-chip="${label}"] button`)!);
    removeChip('動画');
    removeChip('.jpg');
    expect(screen.getByTestId('gallery-title').textContent).toBe('画像');
    await waitFor(() =>
      expect(g.named('get_catalog_window').at(-1)!.args.filter).toMatchObject({ media_types: ['image'], extensions: ['png'] }),
    );
  });

  it('filters by the media folder chosen in the sidebar, saves the choice, and shows everything again when it is chosen again', async () => {
    const g = await renderGallery({ is_sidebar_open: true }, { get_watched_folders: () => ['/media/a', '/media/b'] });
    const row = () => document.querySelector('[data-folder-row="/media/a"] button[title="/media/a"]')!;
    const lastFilter = () => g.named('get_catalog_window').at(-1)!.args.filter as Record<string, unknown>;
    const lastSaved = () => g.named('save_app_settings').at(-1)?.args.settings as Record<string, unknown> | undefined;
    fireEvent.click(row());
    expect(row().getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByTestId('gallery-title').textContent).toBe('a');
    await waitFor(() => expect(lastFilter().folder_path).toBe('/media/a'));
    await waitFor(() => expect(lastSaved()?.selected_folder).toBe('/media/a'));
    fireEvent.click(row());
    expect(row().getAttribute('aria-pressed')).toBe('false');
    expect(screen.getByTestId('gallery-title').textContent).toBe('ギャラリー');
    await waitFor(() => expect(lastFilter()).not.toHaveProperty('folder_path'));
    await waitFor(() => expect(lastSaved()?.selected_folder).toBeNull());
  });

  it('marks the saved folder in the sidebar, and unmarks it when its chip is removed', async () => {
    const g = await renderGallery(
      { is_sidebar_open: true, selected_folder: '/media/b' },
      { get_watched_folders: () => ['/media/a', '/media/b'] },
    );
    const row = () => document.querySelector('[data-folder-row="/media/b"] button[title="/media/b"]')!;
    await waitFor(() => expect(row().getAttribute('aria-pressed')).toBe('true'));
    expect(g.named('get_catalog_window').at(-1)!.args.filter).toMatchObject({ folder_path: '/media/b' });
    fireEvent.click(document.querySelector('[data-chip="b"] button')!);
    expect(row().getAttribute('aria-pressed')).toBe('false');
    await waitFor(() => expect(g.named('get_catalog_window').at(-1)!.args.filter).not.toHaveProperty('folder_path'));
  });

  // The removed folder and the saved one compare as the back end's folder sets do (A-Z folded, the folder
  // itself included), not by the catalog's folder condition over items.
  it.each([
    ['/media/b', '/Media/B', undefined],
    ['/media/b', '/media/b/2024', undefined],
    ['/media/b', '/media/bc', '/media/bc'],
  ])('a removal of %s leaves the saved folder %s as %s', async (removed, saved, after) => {
    const g = await renderGallery({ selected_folder: saved });
    act(() => dispatchEvent('folder-unwatched', { folder_path: removed, cleanup_pending: false }));
    const folderFilter = () => (g.named('get_catalog_window').at(-1)!.args.filter as { folder_path?: string }).folder_path;
    await waitFor(() => expect(folderFilter()).toBe(after));
    expect(screen.getByTestId('gallery-title').textContent).toBe(after ? 'bc' : 'ギャラリー');
  });

  it('asks for the title bar’s search text once typing has paused, trimmed, as one request', async () => {
    const g = await renderGallery();
    const field = screen.getByRole('searchbox');
    for (const text of ['c', 'ca', 'cat ']) fireEvent.change(field, { target: { value: text } });
    const searched = () => g.named('get_catalog_window').filter((c) => (c.args.filter as { query?: string }).query !== undefined);
    expect(searched()).toHaveLength(0);
    await waitFor(() => expect(searched()).toHaveLength(1));
    expect((searched()[0].args.filter as { query: string }).query).toBe('cat');
    expect(screen.getByTestId('filter-chips').textContent).toContain('"cat"');
  });

  it('says when filters match nothing and clears them from there; an empty folder has its own words', async () => {
    const empty = () => windowPacket(0, 0, { total_count: 0 }).buffer;
    await renderGallery(
      { only_favorites: true },
      {
        get_catalog_window: (args) => ((args.filter as { only_favorites: boolean }).only_favorites ? empty() : windowPacket(0, 3).buffer),
      },
      { tiles: false },
    );
    expect(await screen.findByText('該当するメディアが見つかりませんでした')).toBeTruthy();
    expect(screen.getByTestId('gallery-header')).toBeTruthy();
    fireEvent.click(screen.getByText('すべてのフィルターをクリア'));
    await waitFor(() => expect(document.querySelectorAll('[data-tile-id]')).toHaveLength(3));
    cleanup();

    await renderGallery({}, { get_catalog_window: empty }, { tiles: false });
    expect(await screen.findByText('ファイルが見つかりませんでした')).toBeTruthy();
    expect(screen.getByText('このメディアフォルダ内には表示可能な画像・動画・音声・テキストファイルが含まれていません。')).toBeTruthy();
  });

  it('names the size buttons in Japanese and keeps their one-letter faces', async () => {
    const g = await renderGallery();
    const buttons = ['サイズ: 小', 'サイズ: 中', 'サイズ: 大'].map((title) => screen.getByTitle(title));
    expect(buttons.map((b) => b.textContent)).toEqual(['S', 'M', 'L']);
    fireEvent.click(buttons[2]);
    expect(buttons[2].getAttribute('aria-pressed')).toBe('true');
    await waitFor(() => expect(g.named('save_app_settings').at(-1)?.args.settings).toMatchObject({ grid_size: 'large' }));
  });

  it('sets the filters from the sidebar: media types, both metadata flags one at a time, and the counted extensions', async () => {
    const g = await renderGallery(
      { is_sidebar_open: true },
      {
        get_extension_counts: () => [
          ['png', 4],
          ['JPG', 1],
          ['jpg', 2],
        ],
      },
    );
    const panel = () => document.querySelector('[data-filter-panel]') as HTMLElement;
    const toggle = (label: string) => [...panel().querySelectorAll('button')].find((b) => b.textContent?.startsWith(label))!;
    const lastFilter = () => g.named('get_catalog_window').at(-1)!.args.filter as Record<string, unknown>;
    await waitFor(() => expect([...panel().querySelectorAll('[data-extension]')].map((b) => b.textContent)).toEqual(['.png4', '.jpg3']));
    expect(g.named('get_extension_counts').at(-1)!.args).toEqual({ folderPath: null });

    fireEvent.click(toggle('動画'));
    fireEvent.click(toggle('メタデータあり'));
    fireEvent.click(toggle('.jpg'));
    await waitFor(() =>
      expect(lastFilter()).toMatchObject({
        media_types: ['video'],
        extensions: ['jpg'],
        only_with_metadata: true,
        only_without_metadata: false,
      }),
    );
    expect(screen.getByTestId('gallery-title').textContent).toBe('AIメタデータあり');
    fireEvent.click(toggle('メタデータなし'));
    expect(toggle('メタデータあり').getAttribute('aria-pressed')).toBe('false');
    await waitFor(() => expect(lastFilter()).toMatchObject({ only_with_metadata: false, only_without_metadata: true }));
    expect([...screen.getByTestId('filter-chips').querySelectorAll('[data-chip]')].map((c) => c.getAttribute('data-chip'))).toEqual([
      '動画',
      '.jpg',
      'メタデータなし',
    ]);

    // The chips clear what the sidebar set, and the sidebar shows it.
    fireEvent.click(document.querySelector('[data-chip=".jpg"] button')!);
    expect(toggle('.jpg').getAttribute('aria-pressed')).toBe('false');
    await waitFor(() => expect(lastFilter()).not.toHaveProperty('extensions'));
    await waitFor(() =>
      expect(g.named('save_app_settings').at(-1)?.args.settings).toMatchObject({
        selected_media_types: ['video'],
        selected_extensions: null,
        only_without_metadata: true,
      }),
    );
  });

  it('asks the extension counts again after every change of the catalog’s items', async () => {
    let png = 4;
    await renderGallery({ is_sidebar_open: true }, { get_extension_counts: () => [['png', png]] });
    const shown = () => document.querySelector('[data-extension="png"]')?.textContent;
    await waitFor(() => expect(shown()).toBe('.png4'));
    png = 7;
    act(() => dispatchEvent('media-items-batch-sync', { created: [], deleted_ids: [hexId(1)] }));
    await waitFor(() => expect(shown()).toBe('.png7'));
    // A removal right after: the counts follow its clean-up within the second the first telling keeps.
    png = 2;
    act(() => {
      dispatchEvent('folder-unwatched', { folder_path: '/media/other', cleanup_pending: true });
      dispatchEvent('folder-cleanup-complete', { folder_path: '/media/other' });
    });
    await waitFor(() => expect(shown()).toBe('.png2'));
  });

  it('reports a failed favourite with the page’s notice and keeps the flag', async () => {
    const g = await renderGallery({}, { toggle_favorite: () => Promise.reject('Command toggle_favorite not found') });
    fireEvent.contextMenu(document.querySelector(`[data-tile-id="${hexId(0)}"]`)!, { clientX: 10, clientY: 10 });
    fireEvent.click(screen.getByText('お気に入りに追加'));
    expect(await screen.findByText('お気に入りの保存に失敗しました')).toBeTruthy();
    expect(g.named('toggle_favorite')).toEqual([{ name: 'toggle_favorite', args: { id: hexId(0), isFavorite: true } }]);
    expect(document.querySelector(`[data-tile-id="${hexId(0)}"] [data-badge="favorite"]`)).toBeNull();
  });
});
