// Which screen stands in for the grid when there is nothing to show.
import type { BootPhase } from '../page/boot';

export type EmptyStateKind = 'archive-opening' | 'migrating' | 'loading' | 'no-match' | 'empty-archive' | 'empty-folders' | 'welcome';

export interface EmptyStateInputs {
  archiveOpening: boolean;
  bootPhase: BootPhase;
  windowLoading: boolean;
  /** Filter chips or a date filter. */
  filtersActive: boolean;
  archiveSession: boolean;
  /** The entries the open archive's listing gives the grid, which takes them a moment later. */
  archiveEntriesListed: number;
  mediaFolderCount: number;
  filteredCount: number;
}

/** The screen to show instead of the grid, or null when the grid has items. The first that applies wins. */
export function emptyStateKind(inputs: EmptyStateInputs): EmptyStateKind | null {
  if (inputs.archiveOpening) return 'archive-opening';
  if (inputs.filteredCount > 0) return null;
  // The listing answered with entries the grid has not taken yet: nothing is missing, it is still opening.
  if (inputs.archiveSession && inputs.archiveEntriesListed > 0) return 'archive-opening';
  if (inputs.bootPhase === 'migrating') return 'migrating';
  if (inputs.bootPhase === 'init' || inputs.bootPhase === 'loading' || inputs.windowLoading) return 'loading';
  if (inputs.filtersActive) return 'no-match';
  if (inputs.archiveSession) return 'empty-archive';
  if (inputs.mediaFolderCount > 0) return 'empty-folders';
  return 'welcome';
}
