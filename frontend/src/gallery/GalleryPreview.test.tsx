// The gallery over the sidebar's previews and folders, in the page root over a scripted back end: a chosen
// preview shows its own items in the page's sort, live as its chunks arrive; the catalog window merges the
// open previews' items; closing or removing a folder takes its tiles at once.
import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { dispatchEvent } from '../shell/events';
import { renderGalleryPage, type Routes } from './pageTesting';
import { fullItem, hexId, packet, recordBytes, windowPacket } from './testing';
import type { GalleryItem } from '../media/types';

const picked: (string | null)[] = [];
vi.mock('../shell', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../shell')>()),
  pickFolder: async () => picked.shift() ?? null,
}));

afterEach(() => {
  cleanup();
  picked.length = 0;
});

const PREVIEW = '/tmp/prev';

/** The id of the n-th preview file. */
const tid = (n: number) => hexId(0xa00 + n);

/** A preview item as `scan_temp_folder` and its chunks send it: a full item with its path. */
const tempItem = (n: number, name: string, extra: Partial<GalleryItem> = {}) => ({
  ...fullItem(tid(n), { file_name: name, directory: PREVIEW, ...extra }),
  path: `${PREVIEW}/${name}`,
});

const renderPage = (settings: Record<string, unknown>, routes: Routes) =>
  renderGalleryPage({ is_sidebar_open: true, ...settings }, { get_catalog_window: () => windowPacket(0, 3).buffer, ...routes });

const tileIds = () => [...document.querySelectorAll('[data-tile-id]')].map((tile) => tile.getAttribute('data-tile-id'));
const openPreview = () => fireEvent.click(screen.getByTitle('DBを汚さず一時的にフォルダをプレビュー'));
const previewRow = () => screen.getByTitle(`一時プレビュー: ${PREVIEW}`);
const emit = (name: string, payload: unknown) => act(() => dispatchEvent(name, payload));

describe('a chosen preview folder', () => {
  it('shows exactly its items in the page’s sort with their pictures, adds chunks as they come, and gives the catalog back', async () => {
    picked.push(PREVIEW);
    const g = await renderPage(
      { sort_by: 'name_asc' },
      {
        scan_temp_folder: () => ({
          folder_path: PREVIEW,
          items: [tempItem(10, 'b10.png'), tempItem(9, 'b9.png')],
          total_files: 4,
          is_complete: false,
          generation: 7,
        }),
      },
    );
    const catalogCalls = g.named('get_catalog_window').length;
    openPreview();
    await waitFor(() => expect(tileIds()).toEqual([tid(9), tid(10)]));
    expect(g.named('get_catalog_window')).toHaveLength(catalogCalls);
    expect(screen.getByTestId('gallery-title').textContent).toBe('⚡ 一時: prev');
    expect(screen.getByTestId('filter-chips').textContent).toContain('一時: prev');
    const tile = document.querySelector(`[data-tile-id="${tid(9)}"]`)!;
    expect(tile.querySelector('[data-badge="temp"]')?.getAttribute('title')).toBe('一時プレビュー（DB未登録）');
    // Not in the catalog: the asset scheme finds the file by id among the previews.
    await waitFor(() => expect(tile.querySelector('img')?.getAttribute('src')).toBe(`/lor-asset/?id=${tid(9)}&m=1700000000`));

    // A chunk of another generation is late news of an earlier preview.
    emit('temp-scan-chunk', {
      folder_path: PREVIEW,
      items: [tempItem(26, 'z.png')],
      current: 3,
      total: 4,
      is_complete: false,
      generation: 6,
    });
    emit('temp-scan-chunk', {
      folder_path: PREVIEW,
      items: [tempItem(1, 'a.png'), tempItem(9, 'b9.png', { file_name: 'dup.png' })],
      current: 4,
      total: 4,
      is_complete: true,
      generation: 7,
    });
    await waitFor(() => expect(tileIds()).toEqual([tid(1), tid(9), tid(10)]));
    // b10 is the newest; the view's own sort orders the preview too.
    emit('temp-scan-chunk', {
      folder_path: PREVIEW,
      items: [tempItem(11, 'b11.png', { created_at: 1_700_000_500 })],
      current: 4,
      total: 4,
      is_complete: true,
      generation: 7,
    });
    fireEvent.click(screen.getByTestId('sort-button'));
    fireEvent.click(screen.getByText('新しい順'));
    await waitFor(() => expect(tileIds()[0]).toBe(tid(11)));

    fireEvent.click(previewRow());
    await waitFor(() => expect(tileIds()).toEqual([hexId(0), hexId(1), hexId(2)]));
    expect(screen.getByTestId('gallery-title').textContent).toBe('ギャラリー');
  });

  it('takes the place of the chosen media folder without asking the catalog, and goes when its chip is removed or a folder is chosen', async () => {
    picked.push(PREVIEW);
    const g = await renderPage(
      { selected_folder: '/media/pics' },
      {
        scan_temp_folder: () => ({ folder_path: PREVIEW, items: [tempItem(1, 'a.png')], total_files: 1, is_complete: true, generation: 1 }),
      },
    );
    const catalogCalls = g.named('get_catalog_window').length;
    openPreview();
    await waitFor(() => expect(tileIds()).toEqual([tid(1)]));
    expect(g.named('get_catalog_window')).toHaveLength(catalogCalls);
    fireEvent.click(document.querySelector('[data-chip="一時: prev"] button')!);
    await waitFor(() => expect(tileIds()).toEqual([hexId(0), hexId(1), hexId(2)]));
    expect(previewRow().getAttribute('aria-pressed')).toBe('false');

    fireEvent.click(previewRow());
    await waitFor(() => expect(tileIds()).toEqual([tid(1)]));
    fireEvent.click(document.querySelector('[data-folder-row="/media/pics"] button[title="/media/pics"]')!);
    await waitFor(() => expect(tileIds()).toEqual([hexId(0), hexId(1), hexId(2)]));
    expect(screen.getByTestId('gallery-title').textContent).toBe('pics');
  });
});

describe('the previews in the whole gallery', () => {
  it('sends the open previews’ items along with the window, and closing one takes its tiles before the catalog answers', async () => {
    picked.push(PREVIEW);
    let hold: Promise<void> | null = null;
    const g = await renderPage(
      {},
      {
        scan_temp_folder: () => ({ folder_path: PREVIEW, items: [tempItem(1, 'a.png')], total_files: 1, is_complete: true, generation: 1 }),
        // The catalog merges the extras it is sent into its records, as the back end does.
        get_catalog_window: async (args) => {
          if (hold) await hold;
          const extras = args.extraItems as { id: string }[];
          return packet({ total_count: 1 + extras.length }, [
            recordBytes({ id: hexId(0) }),
            ...extras.map((e) => recordBytes({ id: e.id })),
          ]).buffer;
        },
      },
    );
    openPreview();
    await waitFor(() => expect(tileIds()).toEqual([tid(1)]));
    fireEvent.click(previewRow());
    await waitFor(() =>
      expect(g.named('get_catalog_window').at(-1)!.args.extraItems).toEqual([
        {
          id: tid(1),
          width: 640,
          height: 480,
          media_type: 'image',
          created_at: 1_700_000_000,
          modified_at: 1_700_000_000,
          file_name: 'a.png',
          has_metadata: 1,
          is_favorite: false,
          rating: 0,
          file_size: 2048,
        },
      ]),
    );
    await waitFor(() => expect(tileIds()).toEqual([hexId(0), tid(1)]));
    // The window gives back the preview's item in full, as the page knows it.
    expect(document.querySelector(`[data-tile-id="${tid(1)}"] [data-badge="temp"]`)).not.toBeNull();
    hold = new Promise(() => {});
    fireEvent.click(screen.getByTitle('一時プレビューを閉じる'));
    await waitFor(() => expect(g.named('unwatch_temp_folder')).toHaveLength(1));
    await waitFor(() => expect(tileIds()).toEqual([hexId(0)]));
  });
});

describe('removing the chosen media folder', () => {
  it('takes its tiles at once, before the catalog answers again', async () => {
    let hold: Promise<void> | null = null;
    let watched = ['/media/pics'];
    const g = await renderPage(
      { selected_folder: '/media/pics' },
      {
        get_watched_folders: () => watched,
        get_catalog_window: async () => {
          if (hold) await hold;
          return windowPacket(0, 3).buffer;
        },
        remove_watched_folder: () => {
          watched = [];
          hold = new Promise(() => {});
          return null;
        },
      },
    );
    const row = document.querySelector('[data-folder-row="/media/pics"]')!;
    fireEvent.click(row.querySelector('[title="メディアフォルダから解除"]')!);
    await waitFor(() => expect(g.named('remove_watched_folder')).toHaveLength(1));
    await waitFor(() => expect(tileIds()).toEqual([]));
  });
});
