// The normal gallery's state put aside while an archive is shown, and brought back when it is left.
import type { DateFilter } from '../media/catalogFilter';
import type { PageSettings } from '../page/settings';

export interface WindowAnchor {
  id: string;
  viewportY: number;
}

export interface NormalModeState {
  anchor: WindowAnchor | null;
  dateFilter: DateFilter | null;
  searchQuery: string;
  debouncedQuery: string;
  selectedFolder: string | null;
  selectedTempFolder: string | null;
  selectedMediaTypes: string[];
  selectedExtensions: string[] | null;
  onlyFavorites: boolean;
  onlyWithMetadata: boolean;
  onlyWithoutMetadata: boolean;
  maxDimension: number | null;
  sortBy: string;
}

/** Where leaving an archive goes instead of the folder it was entered from. */
export type LeaveTarget = { folder: string | null } | { tempFolder: string | null };

/** The gallery as the page root sees it when an archive is entered. */
export interface GallerySnapshot {
  anchor: WindowAnchor | null;
  dateFilter: DateFilter | null;
  searchQuery: string;
  debouncedQuery: string;
  selectedTempFolder: string | null;
  settings: PageSettings;
}

export function normalStateOf(snapshot: GallerySnapshot): NormalModeState {
  const { settings } = snapshot;
  return {
    anchor: snapshot.anchor,
    dateFilter: snapshot.dateFilter,
    searchQuery: snapshot.searchQuery,
    debouncedQuery: snapshot.debouncedQuery,
    selectedFolder: settings.selected_folder ?? null,
    selectedTempFolder: snapshot.selectedTempFolder,
    selectedMediaTypes: [...(settings.selected_media_types ?? [])],
    selectedExtensions: settings.selected_extensions ? [...settings.selected_extensions] : null,
    onlyFavorites: settings.only_favorites ?? false,
    onlyWithMetadata: settings.only_with_metadata ?? false,
    onlyWithoutMetadata: settings.only_without_metadata ?? false,
    maxDimension: settings.max_dimension ?? null,
    sortBy: settings.sort_by,
  };
}

/**
 * The normal gallery's state when an archive is entered. The settings are saved at once, so that a page
 * closed inside the archive comes back with the gallery's own filters.
 */
export function captureNormalState(snapshot: GallerySnapshot, save: (settings: PageSettings) => unknown): NormalModeState {
  void save(snapshot.settings);
  return normalStateOf(snapshot);
}

/** The normal gallery's filters in the settings' form, for the saves made while an archive is shown. */
export function heldSettingsOf(state: NormalModeState): Partial<PageSettings> {
  return restorePlanOf(state).settings;
}

/** The gallery filters a restore sets, as a settings patch and the page root's own values. */
export interface RestorePlan {
  /** Null: the window anchor is left alone (a target chooses a new place). */
  anchor: WindowAnchor | null;
  /** Absent when there is no state: the filters are left as they are. */
  filters?: {
    dateFilter: DateFilter | null;
    searchQuery: string;
    debouncedQuery: string;
  };
  settings: Partial<PageSettings>;
  tempFolder: string | null | undefined;
}

export function restorePlanOf(state: NormalModeState | null, target?: LeaveTarget): RestorePlan {
  const settings: Partial<PageSettings> = {};
  let tempFolder: string | null | undefined;
  let anchor: WindowAnchor | null = null;
  let filters: RestorePlan['filters'];
  if (state) {
    if (!target) anchor = state.anchor;
    filters = { dateFilter: state.dateFilter, searchQuery: state.searchQuery, debouncedQuery: state.debouncedQuery };
    settings.selected_media_types = state.selectedMediaTypes.length > 0 ? [...state.selectedMediaTypes] : undefined;
    settings.selected_extensions = state.selectedExtensions ? [...state.selectedExtensions] : undefined;
    settings.only_favorites = state.onlyFavorites;
    settings.only_with_metadata = state.onlyWithMetadata;
    settings.only_without_metadata = state.onlyWithoutMetadata;
    settings.max_dimension = state.maxDimension ?? undefined;
    settings.sort_by = state.sortBy;
  }
  if (target && 'folder' in target) {
    settings.selected_folder = target.folder ?? undefined;
    tempFolder = null;
  } else if (target) {
    tempFolder = target.tempFolder;
    settings.selected_folder = undefined;
  } else if (state) {
    settings.selected_folder = state.selectedFolder ?? undefined;
    tempFolder = state.selectedTempFolder;
  }
  return { anchor, filters, settings, tempFolder };
}
