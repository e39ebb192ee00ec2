// The records the page hands to `save_app_settings`: which keys each kind of save carries.
import { normalizeSortBy, type PageSettings } from './settings';

type SettingsKey = keyof PageSettings;

/** The page's normal save. */
export const NORMAL_SAVE_KEYS = [
  'is_sidebar_open',
  'layout_mode',
  'grid_size',
  'sort_by',
  'selected_folder',
  'selected_media_types',
  'selected_extensions',
  'only_favorites',
  'only_with_metadata',
  'only_without_metadata',
  'max_dimension',
  'quick_scan_on_startup',
  'archive_default_comic_mode',
  'analysis_io_profile',
  'disable_gpu',
  'theme',
] as const satisfies readonly SettingsKey[];

/** The save of a switch or choice on the settings page. */
export const SETTINGS_PAGE_SAVE_KEYS = [
  'is_sidebar_open',
  'layout_mode',
  'grid_size',
  'sort_by',
  'selected_extensions',
  'quick_scan_on_startup',
  'archive_default_comic_mode',
  'disable_gpu',
  'theme',
  'analysis_io_profile',
] as const satisfies readonly SettingsKey[];

// Left out of the archive save: through the back end's merge it keeps the stored theme and comic mode and
// clears the analysis profile.
const LEFT_OUT_BY_ARCHIVE_OPEN: readonly SettingsKey[] = ['archive_default_comic_mode', 'analysis_io_profile', 'theme'];

/** The save when an archive is opened in the gallery: the normal keys but those three, in their order. */
export const ARCHIVE_OPEN_SAVE_KEYS: readonly SettingsKey[] = NORMAL_SAVE_KEYS.filter((key) => !LEFT_OUT_BY_ARCHIVE_OPEN.includes(key));

export type SaveRecord = Record<string, unknown>;

/** The keys' values, lists as arrays and no value as null. */
function pick(settings: PageSettings, keys: readonly SettingsKey[]): SaveRecord {
  const record: SaveRecord = {};
  for (const key of keys) {
    const value = settings[key];
    record[key] = Array.isArray(value) ? [...value] : (value ?? null);
  }
  return record;
}

export function normalSaveRecord(settings: PageSettings): SaveRecord {
  return { ...pick(settings, NORMAL_SAVE_KEYS), sort_by: normalizeSortBy(settings.sort_by) };
}

/** The settings page's save, with the one changed key already applied to `settings`. */
export function settingsPageSaveRecord(settings: PageSettings): SaveRecord {
  return pick(settings, SETTINGS_PAGE_SAVE_KEYS);
}

export function archiveOpenSaveRecord(settings: PageSettings): SaveRecord {
  return { ...pick(settings, ARCHIVE_OPEN_SAVE_KEYS), sort_by: normalizeSortBy(settings.sort_by) };
}

export interface WindowGeometry {
  maximized: boolean;
  position: { x: number; y: number } | null;
  size: { width: number; height: number } | null;
}

/** Sizes at or below this in either direction are not worth restoring. */
export const MIN_SAVED_SIZE = 200;

/**
 * The save after the window moved or was resized: the normal save plus `is_maximized`, and the geometry
 * when the window is not maximised and is big enough to be restored.
 */
export function geometrySaveRecord(settings: PageSettings, geometry: WindowGeometry): SaveRecord {
  const record: SaveRecord = { ...normalSaveRecord(settings), is_maximized: geometry.maximized };
  const { position, size } = geometry;
  if (!geometry.maximized && position && size && size.width > MIN_SAVED_SIZE && size.height > MIN_SAVED_SIZE) {
    record.window_x = position.x;
    record.window_y = position.y;
    record.window_width = size.width;
    record.window_height = size.height;
  }
  return record;
}
