// Reading the settings answer into the page's record.
import { describe, expect, it } from 'vitest';
import { settingsFromAnswer, themeOf } from './settings';

const REQUIRED = { is_sidebar_open: false, layout_mode: 'River', grid_size: 'large', sort_by: 'date_asc' };

describe('settingsFromAnswer', () => {
  it('fills the page defaults for a record of nulls', () => {
    const nulls = Object.fromEntries(
      [
        'theme',
        'is_sidebar_open',
        'layout_mode',
        'grid_size',
        'sort_by',
        'selected_folder',
        'max_dimension',
        'quick_scan_on_startup',
        'disable_gpu',
        'analysis_io_profile',
        'archive_default_comic_mode',
      ].map((k) => [k, null]),
    );
    expect(settingsFromAnswer(nulls)).toEqual({
      is_sidebar_open: true,
      layout_mode: 'Tile',
      grid_size: 'medium',
      sort_by: 'date_desc',
      quick_scan_on_startup: true,
      disable_gpu: false,
      theme: 'dark',
      analysis_io_profile: 'mid',
    });
  });

  it('takes set values and drops the ones the page does not use', () => {
    const settings = settingsFromAnswer({
      ...REQUIRED,
      theme: 'light',
      selected_folder: '/media/a',
      selected_media_types: ['image'],
      selected_extensions: [],
      only_favorites: true,
      only_with_metadata: false,
      only_without_metadata: 'yes',
      max_dimension: 256,
      quick_scan_on_startup: false,
      archive_default_comic_mode: true,
      analysis_io_profile: 'high',
      disable_gpu: true,
      window_width: 1000,
      analysis_paused: true,
    });
    expect(settings).toEqual({
      ...REQUIRED,
      theme: 'light',
      selected_folder: '/media/a',
      selected_media_types: ['image'],
      only_favorites: true,
      only_with_metadata: false,
      max_dimension: 256,
      quick_scan_on_startup: false,
      archive_default_comic_mode: true,
      analysis_io_profile: 'high',
      disable_gpu: true,
    });
  });

  it.each([
    ['name_desc', 'name_asc'],
    ['name_asc', 'name_asc'],
    ['', 'date_desc'],
    ['size_desc', 'size_desc'],
  ])('reads sort_by %j as %j', (stored, read) => {
    expect(settingsFromAnswer({ ...REQUIRED, sort_by: stored }).sort_by).toBe(read);
  });

  it.each([
    [128, 128],
    [512, 512],
    [300, undefined],
    [0, undefined],
    ['256', undefined],
  ])('reads max_dimension %j as %j', (stored, read) => {
    expect(settingsFromAnswer({ ...REQUIRED, max_dimension: stored }).max_dimension).toBe(read);
  });

  it('reads an answer that is no record as the four-key record with the default profile', () => {
    expect(settingsFromAnswer(null)).toEqual({
      is_sidebar_open: true,
      layout_mode: 'Tile',
      grid_size: 'medium',
      sort_by: 'date_desc',
      analysis_io_profile: 'mid',
    });
  });
});

describe('themeOf', () => {
  it.each([
    [undefined, 'dark'],
    ['dark', 'dark'],
    ['light', 'light'],
    ['system', 'system'],
    ['Dark', 'system'],
  ] as const)('shows the theme %j as %j', (theme, shown) => {
    expect(themeOf({ theme })).toBe(shown);
  });
});
