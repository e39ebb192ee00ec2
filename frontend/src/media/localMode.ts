// The page's own filter and sort, for items the catalog does not answer for: archive sessions, temporary
// preview folders, the temporary items merged into the window and items of live events.
import type { PageSettings } from '../page/settings';
import type { CatalogFilter } from './catalogFilter';
import { isInFolder } from '../common/paths';
import { isArchiveEntry, type GalleryItem } from './types';

/** The filters of a view, as the settings record, the search and the sidebar set them. */
export interface FilterCriteria {
  folderPath?: string | null;
  query?: string;
  mediaTypes?: readonly string[];
  /** Undefined: no selection; an empty selection admits nothing. */
  extensions?: readonly string[];
  onlyFavorites?: boolean;
  onlyWithMetadata?: boolean;
  onlyWithoutMetadata?: boolean;
  maxDimension?: number | null;
}

export interface LocalCriteria extends FilterCriteria {
  /** The selected temporary preview folder, taking the place of the selected media folder. */
  tempFolder?: string | null;
}

/** The settings record's filters other than the folder, with the search text. */
export function settingsCriteria(settings: PageSettings, query: string): FilterCriteria {
  return {
    query,
    mediaTypes: settings.selected_media_types,
    extensions: settings.selected_extensions,
    onlyFavorites: settings.only_favorites,
    onlyWithMetadata: settings.only_with_metadata,
    onlyWithoutMetadata: settings.only_without_metadata,
    maxDimension: settings.max_dimension ?? null,
  };
}

function extensionKey(extension: string | null | undefined): string {
  return (extension ?? '').trim().toLowerCase().replace(/^\./, '');
}

function searchableTexts(item: GalleryItem): (string | null | undefined)[] {
  const m = item.metadata;
  return [
    item.file_name,
    item.directory,
    item.extension,
    m?.positive_prompt,
    m?.negative_prompt,
    m?.model_name,
    m?.sampler,
    ...(m?.tags ?? []),
  ];
}

/** A test for the items that pass the criteria; built once per criteria, used per item. */
export function localFilter(criteria: LocalCriteria): (item: GalleryItem) => boolean {
  const folder = criteria.tempFolder || criteria.folderPath || null;
  const text = (criteria.query ?? '').trim().toLowerCase();
  const types = criteria.mediaTypes?.length ? new Set(criteria.mediaTypes) : null;
  const extensions = criteria.extensions ? new Set(criteria.extensions.map(extensionKey)) : null;
  const max = criteria.maxDimension ?? null;
  return (item) => {
    if (folder !== null && !isArchiveEntry(item) && !isInFolder(item.directory, folder)) return false;
    if (text !== '' && !searchableTexts(item).some((t) => typeof t === 'string' && t.toLowerCase().includes(text))) return false;
    if (types && !types.has(item.media_type)) return false;
    if (extensions && !extensions.has(extensionKey(item.extension))) return false;
    if (criteria.onlyFavorites && !item.is_favorite) return false;
    if (criteria.onlyWithMetadata && item.has_metadata !== 3) return false;
    if (criteria.onlyWithoutMetadata && item.has_metadata === 3) return false;
    if (max !== null && item.width != null && item.height != null && item.width <= max && item.height <= max) return false;
    return true;
  };
}

/** Catalog times in seconds: missing or not positive is 0; milliseconds are brought down to seconds. */
export function normalizedTime(value: number | null | undefined): number {
  if (typeof value !== 'number' || !(value > 0)) return 0;
  return value > 10_000_000_000 ? Math.floor(value / 1000) : value;
}

function itemTime(item: GalleryItem): number {
  return normalizedTime(item.created_at > 0 ? item.created_at : item.modified_at);
}

function itemName(item: GalleryItem): string {
  return item.archive_entry ?? item.file_name ?? '';
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

type Comparator = (a: GalleryItem, b: GalleryItem) => number;

const byTimeDesc: Comparator = (a, b) => itemTime(b) - itemTime(a);
const byNameAsc: Comparator = (a, b) => collator.compare(itemName(a), itemName(b));

const COMPARATORS: Record<string, Comparator> = {
  date_desc: (a, b) => byTimeDesc(a, b) || byNameAsc(b, a),
  date_asc: (a, b) => byTimeDesc(b, a) || byNameAsc(a, b),
  name_asc: (a, b) => byNameAsc(a, b) || byTimeDesc(a, b),
  name_desc: (a, b) => byNameAsc(b, a) || byTimeDesc(a, b),
  size_desc: (a, b) => (b.file_size ?? 0) - (a.file_size ?? 0) || byTimeDesc(a, b),
};

/** The items in the order of the sort key; an unknown key keeps the order. */
export function localSort(items: readonly GalleryItem[], sortBy: string): GalleryItem[] {
  const compare = COMPARATORS[sortBy];
  return compare ? [...items].sort(compare) : [...items];
}

/**
 * The local sort that reuses its previous answer while the scope, the sort key and what the sort looks at
 * (ids in order, times and names, or sizes) are unchanged, so that an update that changes no order costs
 * no sort.
 */
export class LocalSorter {
  private last: { scope: string; sortBy: string; input: GalleryItem[]; sorted: GalleryItem[] } | null = null;

  sort(scope: string, items: readonly GalleryItem[], sortBy: string): GalleryItem[] {
    const last = this.last;
    if (last && last.scope === scope && last.sortBy === sortBy && sameSortInput(last.input, items, sortBy)) {
      // The same order, with the newest objects of the items.
      const byId = new Map(items.map((item) => [item.id, item]));
      return last.sorted.map((item) => byId.get(item.id) ?? item);
    }
    const sorted = localSort(items, sortBy);
    this.last = { scope, sortBy, input: [...items], sorted };
    return sorted;
  }
}

function sameSortInput(before: readonly GalleryItem[], now: readonly GalleryItem[], sortBy: string): boolean {
  if (before.length !== now.length) return false;
  for (let i = 0; i < now.length; i++) {
    const a = before[i];
    const b = now[i];
    if (a.id !== b.id) return false;
    if (sortBy === 'size_desc' ? a.file_size !== b.file_size : itemTime(a) !== itemTime(b) || itemName(a) !== itemName(b)) return false;
  }
  return true;
}

/** The local criteria of the gallery's catalog filter; `tempFolder` scopes them to a preview's own list. */
export function localCriteriaOf(filter: CatalogFilter, tempFolder: string | null = null): LocalCriteria {
  return {
    tempFolder,
    folderPath: filter.folder_path ?? null,
    query: filter.query,
    mediaTypes: filter.media_types,
    extensions: filter.extensions,
    onlyFavorites: filter.only_favorites,
    onlyWithMetadata: filter.only_with_metadata,
    onlyWithoutMetadata: filter.only_without_metadata,
    maxDimension: filter.max_dimension,
  };
}

/** The open previews' items by folder path, as the folder views hold them. */
export type PreviewItems = Readonly<Record<string, readonly GalleryItem[]>>;

/**
 * The items of every open preview that pass the filter, for the catalog window to merge in; none while a
 * media folder is chosen (previews never lie inside one).
 */
export function temporaryExtras(previews: PreviewItems, filter: CatalogFilter): GalleryItem[] {
  if (filter.folder_path) return [];
  const passes = localFilter(localCriteriaOf(filter));
  const extras: GalleryItem[] = [];
  for (const items of Object.values(previews)) for (const item of items) if (passes(item)) extras.push(item);
  return extras;
}

/** The preview folder the gallery shows: its path and the scan generation its items belong to. */
export interface PreviewScope {
  path: string;
  generation: number;
}

/**
 * A preview folder's list as the grid shows it, filtered and sorted in the page; the order is kept while a
 * chunk or a metadata sync changes nothing it looks at.
 */
export class PreviewList {
  private readonly sorter = new LocalSorter();

  shown(scope: PreviewScope, items: readonly GalleryItem[], filter: CatalogFilter): GalleryItem[] {
    const passes = localFilter(localCriteriaOf(filter, scope.path));
    return this.sorter.sort(`${scope.generation}:${scope.path}`, items.filter(passes), filter.sort_by);
  }
}
