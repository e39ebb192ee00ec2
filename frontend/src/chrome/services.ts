// What the frame's views share: the back end, the window, the settings record and its saves, notices,
// the search text and the refresh of the page's data.
import { createContext, useContext } from 'react';
import type { AnalysisClient } from '../analysis/client';
import type { FolderViewsController } from '../folders/controller';
import type { AppWindow } from '../shell';
import type { NoticeController } from '../notice/notices';
import type { SettingsSaver, InvokeFn } from '../page/settingsSaver';
import type { PageSettingsStore } from '../page/settingsStore';
import type { ViewerMetadataCache } from '../media/metadataCache';
import type { OpenArchiveEntries } from './archiveEntries';
import type { CatalogChanges } from './catalogChanges';
import type { SearchText } from '../common/searchText';

export type { AppWindow };

export interface RefreshHow {
  /** The views stay where the user is (the gallery's scroll and the item at its top), as after a live change. */
  keepPlace?: boolean;
}

/** Callbacks of the views that hold catalog data (the gallery, the reading history). */
export class DataRefresh {
  private readonly handlers = new Set<(how: RefreshHow) => void>();

  register(handler: (how: RefreshHow) => void): () => void {
    this.handlers.add(handler);
    return () => {
      this.handlers.delete(handler);
    };
  }

  /** Asks every registered view to load its data again. */
  refresh(how: RefreshHow = {}): void {
    for (const handler of [...this.handlers]) handler(how);
  }
}

export interface ChromeServices {
  invoke: InvokeFn;
  window: AppWindow;
  /** Whether the page runs inside the application shell (the window or the headless server). */
  inShell: () => Promise<boolean>;
  settings: PageSettingsStore;
  saver: SettingsSaver;
  notices: NoticeController;
  search: SearchText;
  refresh: DataRefresh;
  /** Changes to the catalog's items, for the counts that follow them. */
  catalogChanges: CatalogChanges;
  /** The viewer's metadata, kept in step with the catalog's sync events. */
  metadata: ViewerMetadataCache;
  /** The sidebar's folders and previews; the gallery connects to it for its selection and items. */
  folders: FolderViewsController;
  /** The entries of the archive the gallery has open, whose extensions the sidebar's extension list offers then. */
  archiveEntries: OpenArchiveEntries;
  /** The background analysis's calls, for the gallery's prioritisation and sort hand-over. */
  analysis: AnalysisClient;
  /** The folder tracking's way of adding a media folder, from the help dialog's footer. */
  addMediaFolder: () => void;
  /** Opens the help dialog; for the page's help buttons. */
  openHelp: () => void;
}

export const ChromeContext = createContext<ChromeServices | null>(null);

export function useChrome(): ChromeServices {
  const services = useContext(ChromeContext);
  if (!services) throw new Error('useChrome outside the page frame');
  return services;
}
