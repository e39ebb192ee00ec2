// The page's settings record, as loaded from `get_app_settings` at boot.

export type Theme = 'system' | 'light' | 'dark';
export const MAX_DIMENSIONS = [128, 256, 384, 512] as const;

/** Keys of `AppSettings` that the page keeps; an absent key is one the page has no value for. */
export interface PageSettings {
  is_sidebar_open: boolean;
  layout_mode: string;
  grid_size: string;
  sort_by: string;
  selected_folder?: string;
  selected_media_types?: string[];
  selected_extensions?: string[];
  only_favorites?: boolean;
  only_with_metadata?: boolean;
  only_without_metadata?: boolean;
  max_dimension?: number;
  quick_scan_on_startup?: boolean;
  archive_default_comic_mode?: boolean;
  analysis_io_profile?: string;
  disable_gpu?: boolean;
  theme?: string;
}

/** The page's own record when the back end cannot give one. */
export function fallbackSettings(): PageSettings {
  return { is_sidebar_open: true, layout_mode: 'Tile', grid_size: 'medium', sort_by: 'date_desc' };
}

function nonEmptyText(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

function nonEmptyTextList(value: unknown): string[] | undefined {
  if (!Array.isArray(value) || value.length === 0) return undefined;
  return value.filter((v): v is string => typeof v === 'string');
}

function flag(value: unknown): boolean | undefined {
  return typeof value === 'boolean' ? value : undefined;
}

/** The gallery keeps name order one way only; a stored descending name order reads as ascending. */
export function normalizeSortBy(value: unknown): string {
  const sort = nonEmptyText(value) ?? 'date_desc';
  return sort === 'name_desc' ? 'name_asc' : sort;
}

/** Reads the answer of `get_app_settings` into the page's record, with the page's defaults for unset keys. */
export function settingsFromAnswer(answer: unknown): PageSettings {
  const record = typeof answer === 'object' && answer !== null && !Array.isArray(answer) ? (answer as Record<string, unknown>) : null;
  const settings: PageSettings = {
    ...fallbackSettings(),
    analysis_io_profile: nonEmptyText(record?.analysis_io_profile) ?? 'mid',
  };
  if (!record) return settings;
  settings.is_sidebar_open = flag(record.is_sidebar_open) ?? true;
  settings.layout_mode = nonEmptyText(record.layout_mode) ?? 'Tile';
  settings.grid_size = nonEmptyText(record.grid_size) ?? 'medium';
  settings.sort_by = normalizeSortBy(record.sort_by);
  settings.quick_scan_on_startup = flag(record.quick_scan_on_startup) ?? true;
  const comic = flag(record.archive_default_comic_mode);
  if (comic !== undefined) settings.archive_default_comic_mode = comic;
  settings.disable_gpu = flag(record.disable_gpu) ?? false;
  settings.theme = nonEmptyText(record.theme) ?? 'dark';
  const folder = nonEmptyText(record.selected_folder);
  if (folder !== undefined) settings.selected_folder = folder;
  const mediaTypes = nonEmptyTextList(record.selected_media_types);
  if (mediaTypes) settings.selected_media_types = mediaTypes;
  const extensions = nonEmptyTextList(record.selected_extensions);
  if (extensions) settings.selected_extensions = extensions;
  for (const key of ['only_favorites', 'only_with_metadata', 'only_without_metadata'] as const) {
    const value = flag(record[key]);
    if (value !== undefined) settings[key] = value;
  }
  const max = record.max_dimension;
  if (typeof max === 'number' && (MAX_DIMENSIONS as readonly number[]).includes(max)) settings.max_dimension = max;
  return settings;
}

/**
 * The page's colours follow the window's theme: "light" and "dark" as named, any other text follows the
 * desktop like the window does, and an unset theme shows as dark.
 */
export function themeOf(settings: Pick<PageSettings, 'theme'>): Theme {
  if (settings.theme === undefined || settings.theme === 'dark') return 'dark';
  return settings.theme === 'light' ? 'light' : 'system';
}
