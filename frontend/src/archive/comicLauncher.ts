// Opening an archive straight in the comic reader, and keeping its folder choice in the archive's view.
import { localSort } from '../media/localMode';
import type { GalleryItem, InvokeFn } from '../media/types';
import { getReadingHistory, openArchiveSession, saveArchiveViewState, type ReadingHistory } from '../media/archiveClient';
import { isInSubfolder } from '../media/subfolders';
import type { ArchiveNotice } from './openFailure';

export interface ArchiveComicRequest {
  archiveId: string;
  path: string;
  title: string;
  items: GalleryItem[];
  initialSubfolder: string | null;
}

export function archiveTitleOf(displayName: string | null | undefined, path: string): string {
  if (displayName) return displayName;
  const last = path
    .replace(/\\/g, '/')
    .split('/')
    .filter((part) => part !== '')
    .pop();
  return last || 'アーカイブ';
}

const isPage = (item: GalleryItem) => item.media_type === 'image' || item.media_type === 'video';

export class ArchiveComicLauncher {
  private generation = 0;
  private remembered: { path: string; record: ReadingHistory | null } | null = null;

  constructor(
    private readonly invoke: InvokeFn,
    private readonly openComic: (request: ArchiveComicRequest) => void,
    private readonly notice: Pick<ArchiveNotice, 'failed' | 'opening'>,
  ) {}

  /** The archive's entries in the reader's order, for the opening and for reading them again. */
  private async sortedEntries(archiveId: string): Promise<{ path: string; items: GalleryItem[] }> {
    const { path, items } = await openArchiveSession(this.invoke, archiveId);
    return { path, items: localSort(items, 'name_asc') };
  }

  reopen = async (archiveId: string): Promise<GalleryItem[]> => (await this.sortedEntries(archiveId)).items;

  async handleOpenArchiveAsComic(archiveId: string, displayName: string | null): Promise<void> {
    const g = ++this.generation;
    this.notice.opening();
    let path: string;
    let items: GalleryItem[];
    let record: ReadingHistory | null;
    try {
      ({ path, items } = await this.sortedEntries(archiveId));
    } catch (reason) {
      if (g === this.generation) this.notice.failed(reason, displayName ?? '');
      return;
    }
    try {
      record = await getReadingHistory(this.invoke, path, true);
    } catch {
      return;
    }
    if (g !== this.generation) return;
    const stored = record?.last_subfolder ?? null;
    // A folder that no longer holds a page would open an empty book.
    const initialSubfolder = stored !== null && items.some((item) => isPage(item) && isInSubfolder(item, stored)) ? stored : null;
    this.remembered = { path, record };
    this.openComic({ archiveId, path, title: archiveTitleOf(displayName, path), items, initialSubfolder });
  }

  handleSelectArchiveComicSubfolder(path: string, subfolder: string | null): void {
    if (!this.remembered || this.remembered.path !== path) return;
    const { record } = this.remembered;
    void saveArchiveViewState(this.invoke, {
      archivePath: path,
      lastSubfolder: subfolder,
      sortBy: record?.sort_by ?? null,
      filterExtensions: record?.filter_extensions ?? null,
      maxDimension: record?.max_dimension ?? null,
    });
  }
}
