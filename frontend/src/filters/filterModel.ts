// The sidebar's filters as rules: which media types it offers, what a press on a filter changes in the
// settings record, and which extensions it lists with what counts.

import { MEDIA_TYPE_LABELS } from '../media/types';

/** The media types offered, in the order of the header's chips, each labelled as its chip is. */
export const MEDIA_TYPE_FILTERS = Object.entries(MEDIA_TYPE_LABELS).map(([type, label]) => ({ type, label }));

export type FilterToggle =
  | { kind: 'media-type'; value: string }
  | { kind: 'extension'; value: string }
  | { kind: 'favorites' }
  | { kind: 'with-metadata' }
  | { kind: 'without-metadata' };

/** The fields of the page's settings record that the filters read and set. */
export interface FilterSettings {
  selected_media_types?: string[];
  selected_extensions?: string[];
  only_favorites?: boolean;
  only_with_metadata?: boolean;
  only_without_metadata?: boolean;
}

/** An extension as the filter compares it: trimmed, lower-cased, without a leading ".". */
export function extensionKey(extension: string): string {
  return extension.trim().toLowerCase().replace(/^\./, '');
}

/** The list with the value added or, when present, removed; an emptied list is no selection at all. */
function toggled(list: readonly string[] | undefined, value: string, key: (v: string) => string = (v) => v): string[] | undefined {
  const current = list ?? [];
  const present = current.some((v) => key(v) === value);
  const next = present ? current.filter((v) => key(v) !== value) : [...current, value];
  return next.length > 0 ? next : undefined;
}

export function isActive(settings: FilterSettings, toggle: FilterToggle): boolean {
  switch (toggle.kind) {
    case 'media-type':
      return (settings.selected_media_types ?? []).includes(toggle.value);
    case 'extension':
      return (settings.selected_extensions ?? []).some((v) => extensionKey(v) === extensionKey(toggle.value));
    case 'favorites':
      return settings.only_favorites === true;
    case 'with-metadata':
      return settings.only_with_metadata === true;
    case 'without-metadata':
      return settings.only_without_metadata === true;
  }
}

/**
 * The change of the settings record that a press on a filter makes. The two metadata filters exclude
 * each other: switching one on switches the other off.
 */
export function togglePatch(settings: FilterSettings, toggle: FilterToggle): Partial<FilterSettings> {
  switch (toggle.kind) {
    case 'media-type':
      return { selected_media_types: toggled(settings.selected_media_types, toggle.value) };
    case 'extension': {
      const value = extensionKey(toggle.value);
      if (value === '') return {};
      return { selected_extensions: toggled(settings.selected_extensions, value, extensionKey) };
    }
    case 'favorites':
      return { only_favorites: !settings.only_favorites };
    case 'with-metadata':
      return settings.only_with_metadata ? { only_with_metadata: false } : { only_with_metadata: true, only_without_metadata: false };
    case 'without-metadata':
      return settings.only_without_metadata ? { only_without_metadata: false } : { only_without_metadata: true, only_with_metadata: false };
  }
}

/** Whether any of the sidebar's filters is set. */
export function anyActive(settings: FilterSettings): boolean {
  return (
    (settings.selected_media_types?.length ?? 0) > 0 ||
    (settings.selected_extensions?.length ?? 0) > 0 ||
    settings.only_favorites === true ||
    settings.only_with_metadata === true ||
    settings.only_without_metadata === true
  );
}

export type ExtensionCount = [extension: string, count: number];

export interface ExtensionRow {
  extension: string;
  /** Null for a chosen extension that none of the counted items has. */
  count: number | null;
  selected: boolean;
}

/**
 * The sidebar's extension list: the counted extensions, spellings that differ only in case merged, largest
 * count first (ties in the order counted); then the chosen extensions that were not counted, so that each
 * chosen one can still be seen and switched off.
 */
export function extensionRows(counts: readonly ExtensionCount[], selected: readonly string[] | undefined): ExtensionRow[] {
  const merged = new Map<string, number>();
  for (const [extension, count] of counts) {
    const key = extensionKey(extension);
    if (key !== '') merged.set(key, (merged.get(key) ?? 0) + count);
  }
  const chosen = new Set((selected ?? []).map(extensionKey));
  const rows: ExtensionRow[] = [...merged]
    .map(([extension, count], order) => ({ extension, count, order }))
    .sort((a, b) => b.count - a.count || a.order - b.order)
    .map(({ extension, count }) => ({ extension, count, selected: chosen.has(extension) }));
  for (const extension of chosen) {
    if (extension !== '' && !merged.has(extension)) rows.push({ extension, count: null, selected: true });
  }
  return rows;
}

/** The extensions of a list of items (an open archive's entries) with their counts, in order of first use. */
export function countExtensions(items: readonly { extension?: string | null }[]): ExtensionCount[] {
  const counts = new Map<string, number>();
  for (const item of items) {
    const key = extensionKey(item.extension ?? '');
    if (key !== '') counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  return [...counts];
}

/** The answer of `get_extension_counts`: its well-formed pairs. */
export function parseExtensionCounts(answer: unknown): ExtensionCount[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter(
    (pair): pair is ExtensionCount =>
      Array.isArray(pair) && typeof pair[0] === 'string' && typeof pair[1] === 'number' && Number.isFinite(pair[1]),
  );
}
