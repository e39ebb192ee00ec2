// The filter the gallery sends, and the local bounds of its date filter in zones with and without DST.
import { afterEach, describe, expect, it } from 'vitest';
import { buildCatalogFilter, dateFilterBounds } from './catalogFilter';

const zone = process.env.TZ;
afterEach(() => {
  process.env.TZ = zone;
});

describe('buildCatalogFilter', () => {
  it('omits what is not chosen and never sends a media type', () => {
    expect(
      buildCatalogFilter({ settings: { sort_by: 'date_desc', selected_media_types: [], selected_extensions: [] }, query: '   ' }),
    ).toEqual({
      only_favorites: false,
      only_with_metadata: false,
      only_without_metadata: false,
      max_dimension: null,
      sort_by: 'date_desc',
      limit: 2000,
      offset: 0,
    });
  });

  it('carries every choice, the trimmed query and the date bounds', () => {
    process.env.TZ = 'Asia/Tokyo';
    expect(
      buildCatalogFilter({
        settings: {
          sort_by: 'name_asc',
          selected_folder: '/media/ア',
          selected_media_types: ['image', 'video'],
          selected_extensions: ['png'],
          only_favorites: true,
          only_with_metadata: false,
          only_without_metadata: true,
          max_dimension: 256,
        },
        query: ' 猫  ',
        dateFilter: { year: 2024, month: 3, day: 10 },
      }),
    ).toEqual({
      query: '猫',
      folder_path: '/media/ア',
      media_types: ['image', 'video'],
      extensions: ['png'],
      only_favorites: true,
      only_with_metadata: false,
      only_without_metadata: true,
      max_dimension: 256,
      sort_by: 'name_asc',
      limit: 2000,
      offset: 0,
      date_from: 1709996400,
      date_to: 1710082799,
    });
  });
});

describe('dateFilterBounds', () => {
  it.each([
    ['a leap February', 'Asia/Tokyo', { year: 2024, month: 2 }, 1706713200, 1709218799],
    ['a January, across the year before', 'Asia/Tokyo', { year: 2024, month: 1 }, 1704034800, 1706713199],
    ['the day clocks go forward', 'Europe/Berlin', { year: 2024, month: 3, day: 31 }, 1711839600, 1711922399],
  ])('%s in %s', (_case, tz, date, from, to) => {
    process.env.TZ = tz;
    expect(dateFilterBounds(date)).toEqual({ date_from: from, date_to: to });
  });
});
