// Which keys each save carries, and when the page saves: after loading, after changes, before unloading and
// ten seconds after the window last moved.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PageSettings } from './settings';
import { ARCHIVE_OPEN_SAVE_KEYS, NORMAL_SAVE_KEYS, SETTINGS_PAGE_SAVE_KEYS } from './saveRecords';
import { GEOMETRY_SAVE_DELAY_MS, SettingsSaver, type SaverWindow } from './settingsSaver';
import { PageSettingsStore } from './settingsStore';

const FULL: PageSettings = {
  is_sidebar_open: false,
  layout_mode: 'Masonry',
  grid_size: 'large',
  sort_by: 'name_desc',
  selected_folder: '/media/絵',
  selected_media_types: ['image', 'video'],
  selected_extensions: ['png'],
  only_favorites: true,
  only_with_metadata: false,
  only_without_metadata: true,
  max_dimension: 256,
  quick_scan_on_startup: false,
  archive_default_comic_mode: true,
  analysis_io_profile: 'high',
  disable_gpu: true,
  theme: 'light',
};

const MINIMAL: PageSettings = { is_sidebar_open: true, layout_mode: 'Tile', grid_size: 'medium', sort_by: 'date_desc' };

function fakeWindow() {
  type Handler = (value: never) => void;
  const moved = new Set<Handler>();
  const resized = new Set<Handler>();
  const win = {
    isFullscreen: vi.fn(async () => false),
    isMaximized: vi.fn(async () => false),
    outerPosition: vi.fn(async () => ({ x: -8, y: 40 }) as { x: number; y: number } | null),
    innerSize: vi.fn(async () => ({ width: 1280, height: 800 }) as { width: number; height: number } | null),
    onMoved: (handler: Handler) => {
      moved.add(handler);
      return () => void moved.delete(handler);
    },
    onResized: (handler: Handler) => {
      resized.add(handler);
      return () => void resized.delete(handler);
    },
  } satisfies SaverWindow;
  return {
    win,
    move: () => moved.forEach((h) => h({ x: 0, y: 0 } as never)),
    resize: () => resized.forEach((h) => h({ width: 1, height: 1 } as never)),
  };
}

type FakeWindow = ReturnType<typeof fakeWindow>['win'];

function setup(initial: PageSettings | null = FULL) {
  const store = new PageSettingsStore();
  if (initial) store.load(initial);
  const saves: Record<string, unknown>[] = [];
  const invoke = vi.fn(async (name: string, args?: Record<string, unknown>) => {
    if (name === 'save_app_settings') saves.push(args!.settings as Record<string, unknown>);
    return null;
  });
  const target = new EventTarget() as unknown as Window;
  const window = fakeWindow();
  const saver = new SettingsSaver(store, { invoke, window: window.win, target });
  saver.start();
  return { store, saver, saves, invoke, target, ...window };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('save records', () => {
  it("while an archive is shown the saves carry the held gallery filters, not the archive's", async () => {
    const { saver, saves, store } = setup();
    saver.holdFilters({ sort_by: 'date_asc', selected_folder: '/media/絵', max_dimension: undefined });
    store.update({ sort_by: 'name_asc', selected_folder: undefined, max_dimension: 512, grid_size: 'small' });
    await flush();
    expect(saves.at(-1)).toMatchObject({ sort_by: 'date_asc', selected_folder: '/media/絵', max_dimension: null, grid_size: 'small' });
    saver.holdFilters(null);
    await flush();
    expect(saves.at(-1)).toMatchObject({ sort_by: 'name_asc', selected_folder: null, max_dimension: 512 });
  });

  it('the normal save carries its 16 keys, name_desc written as name_asc', async () => {
    const { saves } = setup();
    await flush();
    expect(Object.keys(saves[0])).toEqual([...NORMAL_SAVE_KEYS]);
    expect(NORMAL_SAVE_KEYS).toHaveLength(16);
    expect(saves[0]).toEqual({ ...FULL, sort_by: 'name_asc' });
  });

  it('writes unset keys as null and never carries geometry or the pause flag', async () => {
    const { saves } = setup(MINIMAL);
    await flush();
    expect(saves[0]).toEqual({
      ...MINIMAL,
      selected_folder: null,
      selected_media_types: null,
      selected_extensions: null,
      only_favorites: null,
      only_with_metadata: null,
      only_without_metadata: null,
      max_dimension: null,
      quick_scan_on_startup: null,
      archive_default_comic_mode: null,
      analysis_io_profile: null,
      disable_gpu: null,
      theme: null,
    });
  });

  it('the settings page saves its ten keys with the change applied, then the normal save follows', async () => {
    const { saver, saves, store } = setup();
    await flush();
    saves.length = 0;
    await saver.saveFromSettingsPage({ theme: 'system' });
    await flush();
    expect(saves).toHaveLength(2);
    expect(Object.keys(saves[0])).toEqual([...SETTINGS_PAGE_SAVE_KEYS]);
    expect(saves[0]).toEqual({
      is_sidebar_open: false,
      layout_mode: 'Masonry',
      grid_size: 'large',
      sort_by: 'name_desc',
      selected_extensions: ['png'],
      quick_scan_on_startup: false,
      archive_default_comic_mode: true,
      disable_gpu: true,
      theme: 'system',
      analysis_io_profile: 'high',
    });
    expect(Object.keys(saves[1])).toHaveLength(16);
    expect(saves[1].theme).toBe('system');
    expect(store.get()!.theme).toBe('system');
  });

  it('choosing what is already chosen sends only the ten-key save', async () => {
    const { saver, saves } = setup();
    await flush();
    saves.length = 0;
    await saver.saveFromSettingsPage({ analysis_io_profile: 'high' });
    await flush();
    expect(saves.map((s) => Object.keys(s).length)).toEqual([10]);
  });

  it('the archive save carries 13 keys, without theme, comic mode and profile', async () => {
    const { saver, saves } = setup();
    await flush();
    saves.length = 0;
    await saver.saveForArchiveOpen(FULL);
    expect(Object.keys(saves[0])).toEqual([...ARCHIVE_OPEN_SAVE_KEYS]);
    expect(saves[0].sort_by).toBe('name_asc');
    expect(saves[0]).not.toHaveProperty('theme');
    expect(saves[0]).not.toHaveProperty('analysis_io_profile');
  });
});

describe('when the page saves', () => {
  it('once when the settings arrive, again after each real change, and before unloading', async () => {
    const { store, saves, target } = setup(null);
    await flush();
    expect(saves).toHaveLength(0);
    store.load(MINIMAL);
    await flush();
    expect(saves).toHaveLength(1);
    store.update({ grid_size: 'medium' });
    store.update({ grid_size: 'small' });
    await flush();
    expect(saves.map((s) => s.grid_size)).toEqual(['medium', 'small']);
    target.dispatchEvent(new Event('beforeunload'));
    await flush();
    expect(saves).toHaveLength(3);
  });

  it('ignores a failing save', async () => {
    const store = new PageSettingsStore();
    store.load(MINIMAL);
    const invoke = vi.fn(async () => Promise.reject('disk full'));
    const saver = new SettingsSaver(store, { invoke, window: fakeWindow().win });
    saver.start();
    await expect(saver.saveFromSettingsPage({ theme: 'dark' })).resolves.toBeUndefined();
    expect(store.get()!.theme).toBe('dark');
  });
});

describe('geometry save', () => {
  it('saves once, ten seconds after the last of several moves and resizes', async () => {
    const { saves, move, resize } = setup();
    await flush();
    saves.length = 0;
    move();
    await vi.advanceTimersByTimeAsync(6_000);
    resize();
    await vi.advanceTimersByTimeAsync(GEOMETRY_SAVE_DELAY_MS - 1);
    expect(saves).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves).toHaveLength(1);
    expect(saves[0]).toEqual({
      ...FULL,
      sort_by: 'name_asc',
      is_maximized: false,
      window_x: -8,
      window_y: 40,
      window_width: 1280,
      window_height: 800,
    });
  });

  it.each<[string, { maximized?: boolean; size?: { width: number; height: number } }, object]>([
    ['maximised: only is_maximized', { maximized: true }, { is_maximized: true }],
    ['too small to restore', { size: { width: 200, height: 600 } }, { is_maximized: false }],
  ])('%s', async (_case, window, extra) => {
    const { saves, move, win } = setup();
    if (window.maximized) win.isMaximized.mockResolvedValue(true);
    if (window.size) win.innerSize.mockResolvedValue(window.size);
    await flush();
    saves.length = 0;
    move();
    await vi.advanceTimersByTimeAsync(GEOMETRY_SAVE_DELAY_MS);
    expect(saves).toEqual([{ ...FULL, sort_by: 'name_asc', ...extra }]);
  });

  it.each([
    ['the window is fullscreen', (w: FakeWindow) => w.isFullscreen.mockResolvedValue(true)],
    ['the maximised state cannot be read', (w: FakeWindow) => w.isMaximized.mockRejectedValue('gone')],
    ['the size cannot be read', (w: FakeWindow) => w.innerSize.mockResolvedValue(null)],
  ])('skips the save when %s', async (_case, breakIt) => {
    const { saves, move, win } = setup();
    breakIt(win);
    await flush();
    saves.length = 0;
    move();
    await vi.advanceTimersByTimeAsync(GEOMETRY_SAVE_DELAY_MS * 2);
    expect(saves).toEqual([]);
  });

  it('stops listening when stopped', async () => {
    const { saver, saves, move } = setup();
    await flush();
    saves.length = 0;
    move();
    saver.stop();
    move();
    await vi.advanceTimersByTimeAsync(GEOMETRY_SAVE_DELAY_MS * 2);
    expect(saves).toEqual([]);
  });
});
