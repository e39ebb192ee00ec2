// The sidebar's filters: media types, favourites, with or without metadata, and the extensions with their
// counts. A press switches a filter on or off; the header's chips show and remove them as well.
import { SlidersHorizontal } from 'lucide-react';
import { useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from 'react';
import type { CommandArgs } from '../shell';
import {
  anyActive,
  countExtensions,
  extensionRows,
  isActive,
  MEDIA_TYPE_FILTERS,
  parseExtensionCounts,
  togglePatch,
  type ExtensionCount,
  type FilterSettings,
  type FilterToggle,
} from './filterModel';

interface ExternalStore<T> {
  subscribe(listener: () => void): () => void;
  get(): T;
}

interface ItemWithExtension {
  extension?: string | null;
}

/** What the panel reads and changes: the frame hands it its own services. */
export interface FilterServices {
  invoke: (name: string, args?: CommandArgs) => Promise<unknown>;
  /** Asks the panel's counts again on every refresh of the page's data. */
  refresh: { register(handler: () => void): () => void };
  /** And after every change of the catalog's items (at most once a second). */
  catalogChanges: { subscribe(listener: () => void): () => void };
  settings: ExternalStore<(FilterSettings & { selected_folder?: string; is_sidebar_open: boolean }) | null> & {
    update(patch: FilterSettings & { is_sidebar_open?: boolean }): unknown;
  };
  folders: ExternalStore<{ selectedTempFolder: string | null; tempItems: Readonly<Record<string, readonly ItemWithExtension[]>> }>;
  /** The entries of the archive the gallery has open, null while none is. */
  archiveEntries: ExternalStore<readonly ItemWithExtension[] | null>;
}

const NO_COUNTS: ExtensionCount[] = [];

function Toggle({ pressed, onPress, children }: { pressed: boolean; onPress: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-pressed={pressed}
      onClick={onPress}
      className={`rounded-full border px-2 py-0.5 text-xs ${pressed ? 'border-accent bg-accent/15 text-fg' : 'border-border text-fg-muted hover:bg-fg/10 hover:text-fg'}`}
    >
      {children}
    </button>
  );
}

/**
 * The catalog's extension counts for a folder (every folder for null), asked again on every data refresh and
 * after every change of the catalog's items.
 */
function useCatalogExtensionCounts(
  { invoke, refresh, catalogChanges }: FilterServices,
  folder: string | null,
  wanted: boolean,
): ExtensionCount[] {
  const [counts, setCounts] = useState<ExtensionCount[]>(NO_COUNTS);
  const [round, setRound] = useState(0);
  useEffect(() => {
    const again = () => setRound((n) => n + 1);
    const stopRefresh = refresh.register(again);
    const stopChanges = catalogChanges.subscribe(again);
    return () => {
      stopRefresh();
      stopChanges();
    };
  }, [refresh, catalogChanges]);
  useEffect(() => {
    if (!wanted) return;
    let live = true;
    void invoke('get_extension_counts', { folderPath: folder })
      .then(parseExtensionCounts, () => NO_COUNTS)
      .then((answer) => {
        if (live) setCounts(answer);
      });
    return () => {
      live = false;
    };
  }, [invoke, folder, wanted, round]);
  return counts;
}

interface Props {
  services: FilterServices;
  open: boolean;
  /** Whether the page has booted: the catalog is not asked before (it may be being migrated). */
  ready: boolean;
}

export function FilterPanel({ services, open, ready }: Props) {
  const { settings: store, folders, archiveEntries } = services;
  const settings = useSyncExternalStore(store.subscribe, store.get);
  const folderState = useSyncExternalStore(folders.subscribe, folders.get);
  const archiveItems = useSyncExternalStore(archiveEntries.subscribe, archiveEntries.get);
  const archiveCounts = useMemo(() => (archiveItems ? countExtensions(archiveItems) : null), [archiveItems]);
  // Inside an archive its entries' extensions, in a preview folder its items', else the catalog's.
  const previewItems =
    archiveCounts === null && folderState.selectedTempFolder !== null ? folderState.tempItems[folderState.selectedTempFolder] : undefined;
  const previewCounts = useMemo(() => (previewItems ? countExtensions(previewItems) : null), [previewItems]);
  const catalogCounts = useCatalogExtensionCounts(
    services,
    settings?.selected_folder ?? null,
    ready && open && archiveCounts === null && previewCounts === null,
  );
  if (!settings) return null;

  const press = (toggle: FilterToggle) => store.update(togglePatch(settings, toggle));
  if (!open) {
    return (
      <div className="flex flex-col items-center py-2">
        <button
          type="button"
          title="フィルター"
          aria-label="フィルター"
          onClick={() => store.update({ is_sidebar_open: true })}
          className={`rounded-md p-1.5 hover:bg-fg/10 ${anyActive(settings) ? 'text-accent' : 'text-fg-muted'}`}
        >
          <SlidersHorizontal className="size-4" aria-hidden="true" />
        </button>
      </div>
    );
  }
  const rows = extensionRows(archiveCounts ?? previewCounts ?? catalogCounts, settings.selected_extensions);
  const flags: { toggle: FilterToggle; label: string }[] = [
    { toggle: { kind: 'favorites' }, label: 'お気に入り' },
    { toggle: { kind: 'with-metadata' }, label: 'メタデータあり' },
    { toggle: { kind: 'without-metadata' }, label: 'メタデータなし' },
  ];
  return (
    <section aria-label="フィルター" className="flex flex-col gap-2 px-2 py-2" data-filter-panel="">
      <h2 className="px-1 text-xs font-semibold text-fg-muted">フィルター</h2>
      <div className="flex flex-wrap gap-1 px-1" data-filter-group="media-types">
        {MEDIA_TYPE_FILTERS.map(({ type, label }) => {
          const toggle: FilterToggle = { kind: 'media-type', value: type };
          return (
            <Toggle key={type} pressed={isActive(settings, toggle)} onPress={() => press(toggle)}>
              {label}
            </Toggle>
          );
        })}
      </div>
      <div className="flex flex-wrap gap-1 px-1" data-filter-group="flags">
        {flags.map(({ toggle, label }) => (
          <Toggle key={label} pressed={isActive(settings, toggle)} onPress={() => press(toggle)}>
            {label}
          </Toggle>
        ))}
      </div>
      {rows.length > 0 && (
        <>
          <h3 className="px-1 text-[11px] font-semibold text-fg-muted">拡張子</h3>
          <ul className="flex flex-col gap-0.5" data-filter-group="extensions">
            {rows.map((row) => (
              <li key={row.extension}>
                <button
                  type="button"
                  aria-pressed={row.selected}
                  data-extension={row.extension}
                  onClick={() => press({ kind: 'extension', value: row.extension })}
                  className={`flex w-full min-w-0 items-center gap-2 rounded-md px-1.5 py-1 text-left text-xs hover:bg-fg/10 ${row.selected ? 'bg-accent/15 text-fg' : 'text-fg-muted'}`}
                >
                  <span className="min-w-0 flex-1 truncate">.{row.extension}</span>
                  {row.count !== null && <span className="shrink-0 tabular-nums">{row.count}</span>}
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}
