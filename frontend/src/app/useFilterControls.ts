// The gallery's filter edits from its header and its empty screen: the calendar's date, the sort key, the
// low-resolution limit, a removed chip, and clearing every filter at once.
import { useCallback } from 'react';
import { useChrome } from '../chrome/services';
import type { GalleryModel } from '../gallery/galleryModel';
import { chipPatch, CLEARED_FILTERS, type FilterChip } from '../gallery/headerModel';
import type { DateFilter } from '../media/catalogFilter';
import type { PageSettings } from '../page/settings';
import type { GalleryArchive } from './useGalleryArchive';
import type { GalleryMenuState } from './useGalleryMenus';

export function useFilterControls(
  model: GalleryModel,
  archive: GalleryArchive,
  { closeMenus, closeCalendar }: GalleryMenuState,
  setDateFilter: (filter: DateFilter | null) => void,
) {
  const { settings: settingsStore, search, folders } = useChrome();
  const chooseDate = useCallback(
    (next: DateFilter | null) => {
      // Clearing keeps the view in place; a new filter starts at the top of its result.
      if (next === null) model.client.keepPlace();
      setDateFilter(next);
      closeCalendar();
    },
    [model, setDateFilter, closeCalendar],
  );

  const clearAll = useCallback(() => {
    // Inside an archive the gallery goes back to no filter at all, not to the one it had.
    archive.controller.discardArchiveSession();
    folders.showSelectedTempFolder(null);
    search.setText('');
    settingsStore.update(CLEARED_FILTERS);
    setDateFilter(null);
    model.selection.clear();
  }, [search, settingsStore, model, archive.controller, folders, setDateFilter]);

  const sort = (key: string) => {
    settingsStore.update({ sort_by: key });
    archive.controller.viewChanged();
    closeMenus();
  };
  const lowRes = (value: number | null) => {
    settingsStore.update({ max_dimension: value ?? undefined });
    model.selection.clear();
    archive.controller.lowResChanged();
    closeMenus();
  };
  const removeChip = (chip: FilterChip, settings: PageSettings) => {
    if (chip.remove.kind === 'query') search.setText('');
    if (chip.remove.kind === 'temp-folder') folders.showSelectedTempFolder(null);
    const patch = chipPatch(chip, settings);
    if (patch) settingsStore.update(patch);
  };
  return { chooseDate, clearAll, sort, lowRes, removeChip };
}

export type FilterControls = ReturnType<typeof useFilterControls>;
