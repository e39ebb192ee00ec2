// The catalog filter the gallery sends: the page's settings, the search query and the date filter.
import type { PageSettings } from '../page/settings';

export const WINDOW_LIMIT = 2000;

/** The `SearchFilter` as the page sends it: absent keys are omitted, `media_type` never sent. */
export interface CatalogFilter {
  query?: string;
  folder_path?: string;
  media_types?: string[];
  extensions?: string[];
  only_favorites: boolean;
  only_with_metadata: boolean;
  only_without_metadata: boolean;
  max_dimension: number | null;
  sort_by: string;
  limit: number;
  offset: number;
  date_from?: number;
  date_to?: number;
}

/** A month (day absent) or one day of the local calendar; month 1 to 12. */
export interface DateFilter {
  year: number;
  month: number;
  day?: number;
}

/** Local bounds in Unix seconds: from midnight of the first day to 23:59:59.999 of the last, rounded down. */
export function dateFilterBounds(date: DateFilter): { date_from: number; date_to: number } {
  const start = date.day === undefined ? new Date(date.year, date.month - 1, 1) : new Date(date.year, date.month - 1, date.day);
  const end =
    date.day === undefined
      ? new Date(date.year, date.month, 0, 23, 59, 59, 999)
      : new Date(date.year, date.month - 1, date.day, 23, 59, 59, 999);
  return { date_from: Math.floor(start.getTime() / 1000), date_to: Math.floor(end.getTime() / 1000) };
}

export interface FilterInputs {
  settings: Pick<
    PageSettings,
    | 'selected_folder'
    | 'selected_media_types'
    | 'selected_extensions'
    | 'only_favorites'
    | 'only_with_metadata'
    | 'only_without_metadata'
    | 'max_dimension'
    | 'sort_by'
  >;
  /** The search query as it follows the title bar's text. */
  query: string;
  dateFilter?: DateFilter | null;
}

export function buildCatalogFilter({ settings, query, dateFilter }: FilterInputs): CatalogFilter {
  const filter: CatalogFilter = {
    only_favorites: settings.only_favorites ?? false,
    only_with_metadata: settings.only_with_metadata ?? false,
    only_without_metadata: settings.only_without_metadata ?? false,
    max_dimension: settings.max_dimension ?? null,
    sort_by: settings.sort_by,
    limit: WINDOW_LIMIT,
    offset: 0,
  };
  const text = query.trim();
  if (text !== '') filter.query = text;
  if (settings.selected_folder) filter.folder_path = settings.selected_folder;
  if (settings.selected_media_types?.length) filter.media_types = [...settings.selected_media_types];
  if (settings.selected_extensions?.length) filter.extensions = [...settings.selected_extensions];
  if (dateFilter) Object.assign(filter, dateFilterBounds(dateFilter));
  return filter;
}

/** Two filters that ask for the same result (the offset is the window's, not the filter's). */
export function filterKey(filter: CatalogFilter): string {
  return JSON.stringify({ ...filter, offset: 0 });
}
