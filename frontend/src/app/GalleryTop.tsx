// The gallery's top: the header with its title, count, date, layout, size, sort and low-resolution
// choices, the selection bar and the filter chips, and the archive bar while an archive is open.
import { ArchiveBar } from '../archive/ArchiveBar';
import { CalendarPicker } from '../gallery/CalendarPicker';
import { GalleryHeader } from '../gallery/GalleryHeader';
import type { GalleryModel } from '../gallery/galleryModel';
import {
  countText,
  dateButtonText,
  itemDateMs,
  viewTitle,
  visibleDateRange,
  type FilterChip,
  type ViewScope,
} from '../gallery/headerModel';
import type { ItemActions } from '../gallery/itemActions';
import { layoutModeOf } from '../gallery/layout';
import { SelectionBar } from '../gallery/SelectionBar';
import type { CatalogWindowState } from '../gallery/windowClient';
import { useChrome } from '../chrome/services';
import type { DateFilter } from '../media/catalogFilter';
import type { GalleryItem } from '../media/types';
import type { PageSettings } from '../page/settings';
import { downloadDir, pickFolder } from '../shell';
import type { GalleryArchiveViews } from './useGalleryArchive';
import type { GalleryMenuState } from './useGalleryMenus';
import type { FilterControls } from './useFilterControls';

interface GalleryTopProps {
  scope: ViewScope;
  chips: FilterChip[];
  settings: PageSettings;
  state: CatalogWindowState;
  selection: ReadonlySet<string>;
  dateFilter: DateFilter | null;
  /** The tiles the grid reported on screen last. */
  onScreen: readonly GalleryItem[];
  /** Without the grid no tile is visible, whatever tiles it reported last. */
  gridShown: boolean;
  /** An archive's entries are on their way: the grid shows the opening screen. */
  archiveOpening: boolean;
  model: GalleryModel;
  actions: ItemActions;
  menus: GalleryMenuState;
  filters: FilterControls;
  views: GalleryArchiveViews;
}

export function GalleryTop(props: GalleryTopProps) {
  const { scope, chips, settings, state, selection, dateFilter, onScreen, model, actions, menus, filters, views } = props;
  const { settings: settingsStore } = useChrome();
  const { archive, archiveSession, archiveView, comic } = views;
  const { toggle, closeMenus } = menus;
  const range = props.gridShown ? visibleDateRange(onScreen) : null;
  const firstVisibleMs = onScreen.length > 0 ? itemDateMs(onScreen[0]) : null;
  return (
    <>
      <GalleryHeader
        title={viewTitle(scope)}
        count={countText(state.totalCatalogCount, state.items.length, props.archiveOpening)}
        dateText={dateButtonText(dateFilter, range)}
        dateFiltered={dateFilter !== null}
        onToggleCalendar={() => toggle('calendar')}
        onClearDate={() => filters.chooseDate(null)}
        calendar={
          menus.menus.calendar && (
            <CalendarPicker
              items={state.items}
              calendarDays={state.calendarDays}
              filter={dateFilter}
              firstVisibleMs={firstVisibleMs}
              onChoose={filters.chooseDate}
            />
          )
        }
        layout={layoutModeOf(settings.layout_mode)}
        onLayout={(mode) => settingsStore.update({ layout_mode: mode })}
        size={settings.grid_size}
        onSize={(size) => settingsStore.update({ grid_size: size })}
        sortBy={settings.sort_by}
        sortOpen={menus.menus.sort}
        onToggleSort={() => toggle('sort')}
        onSort={filters.sort}
        maxDimension={settings.max_dimension ?? null}
        lowResOpen={menus.menus.lowRes}
        onToggleLowRes={() => toggle('lowRes')}
        onLowRes={filters.lowRes}
        selectionBar={
          selection.size > 0 && (
            <SelectionBar
              count={selection.size}
              onFavorite={() => void actions.favoriteSelected()}
              onReanalyze={() => void actions.reanalyzeSelected()}
              onDelete={() => void actions.deleteSelected()}
              onClear={() => model.selection.clear()}
              archive={
                archiveSession
                  ? {
                      busy: views.extracting,
                      onDownload: () => views.extractSelection(downloadDir),
                      onSaveToFolder: () => views.extractSelection(() => pickFolder('展開先フォルダを選択')),
                    }
                  : undefined
              }
            />
          )
        }
        chips={chips}
        showChips={chips.length > 0}
        onRemoveChip={(chip) => filters.removeChip(chip, settings)}
        onClearAll={filters.clearAll}
      />
      {archiveSession && (
        <ArchiveBar
          path={archiveSession.path}
          name={archiveSession.name}
          isLoading={archiveSession.isLoading}
          subfolders={archive.subfolders}
          subfolder={archive.subfolder}
          menuOpen={menus.menus.subfolder}
          onToggleMenu={() => toggle('subfolder')}
          onChooseSubfolder={(choice) => {
            archive.chooseSubfolder(choice);
            closeMenus();
          }}
          onReset={() => void archive.controller.handleResetArchiveSession()}
          onOpenComic={archiveView ? () => void comic.openArchiveView(archiveView) : undefined}
          onClose={() => void archive.controller.handleCloseArchiveSession()}
        />
      )}
    </>
  );
}
