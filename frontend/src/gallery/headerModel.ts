// What the gallery's header says: the view's title, the result count, the visible date range, the sort,
// size, layout and low-resolution choices, the removable filter chips and what removing one changes.
import type { DateFilter } from '../media/catalogFilter';
import type { FilterCriteria } from '../media/localMode';
import type { PageSettings } from '../page/settings';
import { MEDIA_TYPE_LABELS, type GalleryItem } from '../media/types';

export const SORT_OPTIONS = [
  { key: 'date_desc', label: '新しい順' },
  { key: 'date_asc', label: '古い順' },
  { key: 'name_asc', label: '名前順' },
] as const;

/** The offered sort shown for a key; a key that is not offered shows the first. */
export function sortOptionOf(key: string | undefined): (typeof SORT_OPTIONS)[number] {
  return SORT_OPTIONS.find((option) => option.key === key) ?? SORT_OPTIONS[0];
}

export const LOW_RES_VALUES = [null, 128, 256, 384, 512] as const;

export function lowResLabel(value: number | null): string {
  return value === null ? '無効' : `${value} × ${value} 以下`;
}

export const LAYOUT_OPTIONS = [
  { mode: 'River', title: 'River レイアウト（行揃え）' },
  { mode: 'Tile', title: 'Tile レイアウト（均等正方形）' },
  { mode: 'Masonry', title: 'Masonry レイアウト（縦並びピン留め）' },
] as const;

export const SIZE_OPTIONS = [
  { size: 'small', title: 'サイズ: 小' },
  { size: 'medium', title: 'サイズ: 中' },
  { size: 'large', title: 'サイズ: 大' },
] as const;

// One formatter for the page: `toLocaleString` builds a new one on every call, and the count is formatted
// on every render of the header, which follows the scrolling grid.
const DIGITS = new Intl.NumberFormat('ja-JP');

/** The page's digit grouping (the page speaks Japanese, whose grouping is the comma every three digits). */
export function groupDigits(n: number): string {
  return DIGITS.format(n);
}

/** The last component of a path, split at either separator; the whole path when it has none. */
export function lastComponent(path: string): string {
  const parts = path.split(/[\\/]/).filter((part) => part !== '');
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

/** What the view shows, as far as its title and chips are concerned: its filters, and where it looks. */
export interface ViewScope extends FilterCriteria {
  archiveSession?: boolean;
  /** A temporary preview folder: its name, or else its path. */
  tempFolder?: { name?: string; path: string } | null;
}

export function viewTitle(scope: ViewScope): string {
  if (scope.archiveSession) return '📦 プレビュー';
  if (scope.tempFolder) return `⚡ 一時: ${scope.tempFolder.name || lastComponent(scope.tempFolder.path)}`;
  if (scope.folderPath) return lastComponent(scope.folderPath);
  if (scope.onlyFavorites) return 'お気に入り';
  if (scope.onlyWithMetadata) return 'AIメタデータあり';
  if (scope.onlyWithoutMetadata) return 'メタデータなし';
  const types = scope.mediaTypes ?? [];
  if (types.length === 1) return MEDIA_TYPE_LABELS[types[0]] ?? 'メディア';
  if (types.length > 1) return `複合メディア (${types.length}種)`;
  return 'ギャラリー';
}

/** What the count says while an archive's entries are on their way: no count yet, rather than none. */
export const OPENING_COUNT_TEXT = '展開中...';

/** The whole result when the catalog window knows it, else what the view holds; nothing counted while opening. */
export function countText(totalCount: number, filteredCount: number, opening = false): string {
  if (opening) return OPENING_COUNT_TEXT;
  return totalCount > 0 ? `${groupDigits(totalCount)} 件` : `${filteredCount} 件`;
}

export type ChipKind =
  | { kind: 'query' }
  | { kind: 'folder' }
  | { kind: 'temp-folder' }
  | { kind: 'media-type'; value: string }
  | { kind: 'extension'; value: string }
  | { kind: 'favorites' }
  | { kind: 'with-metadata' }
  | { kind: 'without-metadata' }
  | { kind: 'low-res' };

export interface FilterChip {
  label: string;
  remove: ChipKind;
}

export function filterChips(scope: ViewScope): FilterChip[] {
  const chips: FilterChip[] = [];
  const query = (scope.query ?? '').trim();
  if (query !== '') chips.push({ label: `"${query}"`, remove: { kind: 'query' } });
  if (!scope.archiveSession) {
    if (scope.folderPath) chips.push({ label: lastComponent(scope.folderPath), remove: { kind: 'folder' } });
    if (scope.tempFolder) {
      const name = scope.tempFolder.name || lastComponent(scope.tempFolder.path);
      chips.push({ label: name ? `一時: ${name}` : 'フォルダ', remove: { kind: 'temp-folder' } });
    }
  }
  for (const type of scope.mediaTypes ?? []) {
    if (MEDIA_TYPE_LABELS[type]) chips.push({ label: MEDIA_TYPE_LABELS[type], remove: { kind: 'media-type', value: type } });
  }
  for (const extension of scope.extensions ?? []) chips.push({ label: `.${extension}`, remove: { kind: 'extension', value: extension } });
  if (scope.onlyFavorites) chips.push({ label: 'お気に入り', remove: { kind: 'favorites' } });
  if (scope.onlyWithMetadata) chips.push({ label: 'メタデータあり', remove: { kind: 'with-metadata' } });
  if (scope.onlyWithoutMetadata) chips.push({ label: 'メタデータなし', remove: { kind: 'without-metadata' } });
  if (scope.maxDimension != null) chips.push({ label: `低解像度 ≤ ${scope.maxDimension}px`, remove: { kind: 'low-res' } });
  return chips;
}

/**
 * A catalog time in milliseconds: values below 10,000,000,000 are seconds, larger ones milliseconds; not
 * positive (or missing) gives null.
 */
export function timeMs(value: number | null | undefined): number | null {
  if (typeof value !== 'number' || !(value > 0)) return null;
  return value < 10_000_000_000 ? value * 1000 : value;
}

/** An item's date for the header and the calendar: `created_at`, else `modified_at`. */
export function itemDateMs(item: Pick<GalleryItem, 'created_at' | 'modified_at'>): number | null {
  return timeMs(item.created_at) ?? timeMs(item.modified_at);
}

function ymd(date: Date): string {
  return `${date.getFullYear()}/${date.getMonth() + 1}/${date.getDate()}`;
}

/** The span of the visible tiles' dates: one day, days of one year, or two full dates; null without dates. */
export function visibleDateRange(items: readonly Pick<GalleryItem, 'created_at' | 'modified_at'>[]): string | null {
  let earliest = Infinity;
  let latest = -Infinity;
  for (const item of items) {
    const ms = itemDateMs(item);
    if (ms === null) continue;
    if (ms < earliest) earliest = ms;
    if (ms > latest) latest = ms;
  }
  if (earliest === Infinity) return null;
  const first = new Date(earliest);
  const last = new Date(latest);
  const e = ymd(first);
  const l = ymd(last);
  if (e === l) return e;
  if (first.getFullYear() === last.getFullYear()) return `${e} - ${last.getMonth() + 1}/${last.getDate()}`;
  return `${e} - ${l}`;
}

/** A month filter reads "2024年3月", a day filter "2024/03/05". */
export function dateFilterLabel(filter: DateFilter): string {
  if (filter.day === undefined) return `${filter.year}年${filter.month}月`;
  const mm = String(filter.month).padStart(2, '0');
  const dd = String(filter.day).padStart(2, '0');
  return `${filter.year}/${mm}/${dd}`;
}

export const DATE_BUTTON_FILTERED_TITLE = '特定の日・月で絞り込み中 (クリックでピッカーを開く)';
export const DATE_BUTTON_TITLE = 'クリックして特定の日・月で絞り込む';
export const DATE_CLEAR_TITLE = '日付フィルターを解除 (現在位置を維持)';

/** The date button's text, or null when there is no button (no filter and no range). */
export function dateButtonText(filter: DateFilter | null, range: string | null): string | null {
  if (filter) return range ?? dateFilterLabel(filter);
  return range;
}

/** The settings' filters after 'clear all': no folder, type, extension, flag or size limit. */
export const CLEARED_FILTERS: Partial<PageSettings> = {
  selected_folder: undefined,
  selected_media_types: undefined,
  selected_extensions: undefined,
  only_favorites: false,
  only_with_metadata: false,
  only_without_metadata: false,
  max_dimension: undefined,
};

/** What removing a chip changes in the settings record; null for the chips the settings do not hold. */
export function chipPatch(chip: FilterChip, settings: PageSettings): Partial<PageSettings> | null {
  const without = (list: string[] | undefined, value: string) => {
    const rest = (list ?? []).filter((v) => v !== value);
    return rest.length > 0 ? rest : undefined;
  };
  switch (chip.remove.kind) {
    case 'folder':
      return { selected_folder: undefined };
    case 'media-type':
      return { selected_media_types: without(settings.selected_media_types, chip.remove.value) };
    case 'extension':
      return { selected_extensions: without(settings.selected_extensions, chip.remove.value) };
    case 'favorites':
      return { only_favorites: false };
    case 'with-metadata':
      return { only_with_metadata: false };
    case 'without-metadata':
      return { only_without_metadata: false };
    case 'low-res':
      return { max_dimension: undefined };
    default:
      return null;
  }
}
