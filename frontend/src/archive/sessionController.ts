// Entering, switching, leaving and resetting archive sessions of the gallery, over the page root's own
// operations. The bookkeeping is the reducer's; this class runs the commands in order and drops the answers
// of superseded opens by the generation.
import { isInFolder, parentDirectory } from '../common/paths';
import { getItemPath } from '../media/backend';
import { mergeMetadataSyncs } from '../media/liveUpdates';
import { localSort } from '../media/localMode';
import { MAX_DIMENSIONS } from '../page/settings';
import type { GalleryItem, InvokeFn, MetadataSync } from '../media/types';
import {
  closeArchiveSession,
  deleteReadingHistory,
  getReadingHistory,
  isArchiveGone,
  openArchiveSession,
  saveArchiveViewState,
  type ReadingHistory,
} from '../media/archiveClient';
import type { LeaveTarget, NormalModeState } from './normalState';
import type { ArchiveNotice } from './openFailure';
import { archiveSessionReducer, INITIAL_SESSION_STATE, type ArchiveSessionAction, type ArchiveSessionState } from './sessionState';
import { withoutArchiveKeys, type ReadingHistoryMap } from '../media/subfolders';

export const RESET_FAILED_TOAST = '読書記録のリセットに失敗しました';

export interface ArchiveViewFilters {
  subfolder: string | null;
  sortBy: string;
  extensions: string[] | null;
  maxDimension: number | null;
}

/** What the controller needs of the page root. */
export interface ArchivePageRoot {
  invoke: InvokeFn;
  /** The normal gallery's state; saves the application settings at once. */
  captureNormalState(): NormalModeState;
  restoreNormalState(state: NormalModeState | null, target?: LeaveTarget): void;
  applyArchiveFilters(filters: ArchiveViewFilters): void;
  resetArchiveFilters(normal: NormalModeState | null): void;
  /** The gallery's current subfolder filter, sort, extension selection and low-resolution filter. */
  currentFilters(): ArchiveViewFilters;
  setSubfolder(subfolder: string | null): void;
  clearSelection(): void;
  updateReadingHistoryMap(update: (map: ReadingHistoryMap) => ReadingHistoryMap): void;
  showToast(text: string): void;
  /** The notice of archives that could not be opened or read. */
  archiveNotice: Pick<ArchiveNotice, 'failed' | 'opening' | 'gone'>;
  /** The last metadata element received for an entry id. */
  sessionMetadata(): ReadonlyMap<string, MetadataSync>;
}

/** The stored view of an archive over the defaults: subfolder, sort, extensions and low-resolution filter. */
export function archiveFiltersFrom(record: ReadingHistory | null, currentMaxDimension: number | null): ArchiveViewFilters {
  const filters: ArchiveViewFilters = { subfolder: null, sortBy: 'name_asc', extensions: null, maxDimension: currentMaxDimension };
  if (!record) return filters;
  if (typeof record.last_subfolder === 'string') filters.subfolder = record.last_subfolder;
  if (typeof record.sort_by === 'string' && record.sort_by !== '') filters.sortBy = record.sort_by;
  if (Array.isArray(record.filter_extensions)) filters.extensions = [...record.filter_extensions];
  // Only a stored choice of the menu replaces the gallery's filter; a missing key keeps it.
  if ('max_dimension' in record) {
    const max = record.max_dimension;
    if (max === null || (typeof max === 'number' && (MAX_DIMENSIONS as readonly number[]).includes(max))) filters.maxDimension = max;
  }
  return filters;
}

export class ArchiveSessionController {
  private state: ArchiveSessionState = INITIAL_SESSION_STATE;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly root: ArchivePageRoot) {}

  getState = (): ArchiveSessionState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private dispatch(action: ArchiveSessionAction): void {
    const next = archiveSessionReducer(this.state, action);
    if (next === this.state) return;
    this.state = next;
    for (const listener of this.listeners) listener();
  }

  private saveViewState(path: string): Promise<void> {
    const { subfolder, sortBy, extensions, maxDimension } = this.root.currentFilters();
    return saveArchiveViewState(this.root.invoke, {
      archivePath: path,
      lastSubfolder: subfolder,
      sortBy,
      filterExtensions: extensions && extensions.length > 0 ? [...extensions] : null,
      maxDimension,
    });
  }

  async handleOpenArchiveSession(item: GalleryItem): Promise<void> {
    if (this.state.pendingId !== null) return;
    this.dispatch({ type: 'open-requested', id: item.id });
    this.root.archiveNotice.opening();
    const g = this.state.generation;
    const current = () => this.state.generation === g;
    try {
      let key = item.history_key;
      if (!key) {
        try {
          key = await getItemPath(this.root.invoke, item.id);
        } catch {
          return;
        }
        if (!current()) return;
      }
      const previous = this.state.session;
      if (previous) {
        if (!this.state.resetFlag) void this.saveViewState(previous.path);
      } else {
        this.dispatch({ type: 'normal-captured', normal: this.root.captureNormalState() });
      }
      const record = await getReadingHistory(this.root.invoke, key);
      if (!current()) return;
      this.root.applyArchiveFilters(archiveFiltersFrom(record, this.root.currentFilters().maxDimension));
      this.dispatch({ type: 'session-started', id: item.id, path: key, name: item.file_name });
      let entries: GalleryItem[];
      try {
        entries = (await openArchiveSession(this.root.invoke, item.id)).items;
      } catch (reason) {
        // Said, not silent: an archive that never opens would otherwise be clicked again and again.
        if (current()) {
          this.root.archiveNotice.failed(reason, item.file_name);
          await this.handleCloseArchiveSession();
        }
        return;
      }
      if (!current()) return;
      this.dispatch({ type: 'entries-arrived', generation: g, items: this.withKnownMetadata(entries) });
    } finally {
      this.dispatch({ type: 'open-settled', generation: g });
    }
  }

  private withKnownMetadata(entries: GalleryItem[]): GalleryItem[] {
    const known = this.root.sessionMetadata();
    return mergeMetadataSyncs(
      entries,
      entries.flatMap((entry) => known.get(entry.id) ?? []),
    );
  }

  /** The open archive's entries read again through the opening, into the session while it is still open. */
  async readEntriesAgain(archiveId: string): Promise<GalleryItem[]> {
    const g = this.state.generation;
    const items = this.withKnownMetadata((await openArchiveSession(this.root.invoke, archiveId)).items);
    if (this.stillOpen(g, archiveId)) this.dispatch({ type: 'entries-arrived', generation: g, items });
    return items;
  }

  private stillOpen(generation: number, archiveId: string): boolean {
    return this.state.generation === generation && this.state.session?.id === archiveId;
  }

  /**
   * The open archive's entries read again, after its file changed on disk, for a reader over the session.
   * An archive that is gone is left, as a failed opening leaves it; every failure is raised to the caller.
   */
  async reopenEntries(archiveId: string): Promise<GalleryItem[]> {
    const g = this.state.generation;
    try {
      return await this.readEntriesAgain(archiveId);
    } catch (reason) {
      if (isArchiveGone(reason) && this.stillOpen(g, archiveId)) await this.handleCloseArchiveSession();
      throw reason;
    }
  }

  handleCloseArchiveSession = (): Promise<void> => this.exitArchiveSessionWithNormalFilters();

  /**
   * A media folder was removed with its items: an open archive inside it leaves the catalog, and its entries
   * would only fail, so the archive is left with a notice that says so.
   */
  async folderRemoved(folder: string): Promise<void> {
    const session = this.state.session;
    if (!session || !isInFolder(parentDirectory(session.path), folder)) return;
    this.root.archiveNotice.gone(session.name);
    await this.handleCloseArchiveSession();
  }

  async exitArchiveSessionWithNormalFilters(target?: LeaveTarget): Promise<void> {
    const { session, resetFlag, normal } = this.state;
    if (session && !resetFlag) void this.saveViewState(session.path);
    this.root.setSubfolder(null);
    this.dispatch({ type: 'left' });
    if (session) void closeArchiveSession(this.root.invoke, session.id);
    this.root.clearSelection();
    this.root.restoreNormalState(normal, target);
  }

  /** "条件をクリア" inside an archive: the archive goes, and so does the normal state, unrestored. */
  discardArchiveSession(): void {
    const { session } = this.state;
    if (!session) return;
    this.root.setSubfolder(null);
    this.dispatch({ type: 'left' });
    void closeArchiveSession(this.root.invoke, session.id);
  }

  async handleResetArchiveSession(): Promise<void> {
    const session = this.state.session;
    if (!session) return;
    const g = this.state.generation;
    try {
      await deleteReadingHistory(this.root.invoke, session.path);
    } catch {
      this.root.showToast(RESET_FAILED_TOAST);
      return;
    }
    this.root.updateReadingHistoryMap((map) => withoutArchiveKeys(map, session.path));
    if (this.state.generation !== g || !this.state.session) return;
    this.root.resetArchiveFilters(this.state.normal);
    this.dispatch({ type: 'reset', items: localSort(this.state.session.items, 'name_asc') });
  }

  /** The user chose a subfolder or a sort inside the archive. */
  viewChanged(): void {
    const session = this.state.session;
    if (!session) return;
    void this.saveViewState(session.path);
    this.dispatch({ type: 'view-changed' });
  }

  /** The user chose a low-resolution filter inside the archive. */
  lowResChanged(): void {
    const session = this.state.session;
    if (!session) return;
    void this.saveViewState(session.path);
    this.root.clearSelection();
  }

  /** A metadata element for entries of the open session (the map of known elements is the root's). */
  applyMetadata(syncs: readonly MetadataSync[]): void {
    this.dispatch({ type: 'items-updated', update: (items) => mergeMetadataSyncs(items, syncs) });
  }

  dispose(): void {
    this.dispatch({ type: 'disposed' });
  }
}
