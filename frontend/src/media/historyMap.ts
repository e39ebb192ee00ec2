// The page's reading history map: every stored record by its key, as last answered. Overlapping reloads
// are numbered and only the latest answer is applied.
import type { InvokeFn } from './types';
import { getAllReadingHistory, type ReadingHistory } from './archiveClient';
import { readingHistoryMapOf, type ReadingHistoryMap } from './subfolders';

export class ReadingHistoryStore {
  private map: ReadingHistoryMap = new Map();
  private request = 0;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly invoke: InvokeFn) {}

  get = (): ReadingHistoryMap => this.map;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  update(change: (map: ReadingHistoryMap) => ReadingHistoryMap): void {
    const next = change(this.map);
    if (next === this.map) return;
    this.map = next;
    for (const listener of this.listeners) listener();
  }

  async reload(): Promise<void> {
    const request = ++this.request;
    const records: ReadingHistory[] = await getAllReadingHistory(this.invoke);
    if (request === this.request) this.update(() => readingHistoryMapOf(records));
  }
}
