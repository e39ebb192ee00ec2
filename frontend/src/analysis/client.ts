// The page's calls and events of the background analysis, with what each does when the back end fails.
import type { InvokeFn } from '../page/boot';
import type { EventHandler, UnlistenFn } from '../shell';
import { normalizeMetadataProgress, normalizeScanProgress, type MetadataScanProgress, type ScanProgress } from './progress';

export type ListenFn = <T = unknown>(event: string, handler: EventHandler<T>) => UnlistenFn;

export interface FolderAnalysisStatus {
  folder_path: string;
  pending: number;
}

export interface AnalysisClient {
  getMetadataScanStatus(): Promise<boolean>;
  resumePendingAnalysis(): Promise<boolean>;
  toggleMetadataScanPause(): Promise<boolean>;
  setMetadataScanSort(sortBy: string): Promise<void>;
  prioritizeMetadataItems(ids: string[], force?: boolean): Promise<void>;
  fetchItemsMetadata(requests: unknown[]): Promise<unknown[]>;
  getFolderAnalysisStatus(): Promise<FolderAnalysisStatus[]>;
  onScanProgress(callback: (progress: ScanProgress) => void): UnlistenFn;
  onMetadataScanProgress(callback: (progress: MetadataScanProgress) => void): UnlistenFn;
}

const nothing: UnlistenFn = () => {};

function subscribe(listen: ListenFn, event: string, handler: EventHandler): UnlistenFn {
  try {
    return listen(event, handler);
  } catch {
    return nothing;
  }
}

export function analysisClient(invoke: InvokeFn, listen: ListenFn): AnalysisClient {
  return {
    getMetadataScanStatus: async () => (await invoke('get_metadata_scan_status')) === true,
    resumePendingAnalysis: async () => (await invoke('resume_pending_analysis')) === true,
    toggleMetadataScanPause: async () => (await invoke('toggle_metadata_scan_pause')) === true,
    setMetadataScanSort: async (sortBy) => {
      await invoke('set_metadata_scan_sort', { sortBy }).catch(() => {});
    },
    prioritizeMetadataItems: async (ids, force = false) => {
      await invoke('prioritize_metadata_items', { ids, force }).catch(() => {});
    },
    fetchItemsMetadata: async (requests) => {
      if (requests.length === 0) return [];
      try {
        const answer = await invoke('fetch_items_metadata', { requests });
        return Array.isArray(answer) ? answer : [];
      } catch {
        return [];
      }
    },
    getFolderAnalysisStatus: async () => {
      const answer = await invoke('get_folder_analysis_status');
      return Array.isArray(answer) ? (answer as FolderAnalysisStatus[]) : [];
    },
    onScanProgress: (callback) => subscribe(listen, 'scan-progress', (payload) => callback(normalizeScanProgress(payload))),
    onMetadataScanProgress: (callback) =>
      subscribe(listen, 'metadata-scan-progress', (payload) => callback(normalizeMetadataProgress(payload))),
  };
}
