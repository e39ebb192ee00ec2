// Asking the worker to analyse first what the user is looking at, and re-analysing a selection on request.
import { useEffect, useRef, useState } from 'react';

export const PRIORITIZE_DELAY_MS = 400;
export const REANALYSE_TITLE = '選択した項目を再解析';

export interface AnalysableTile {
  id: string;
  has_metadata?: number;
  metadata?: unknown;
}

function analysed(tile: AnalysableTile): boolean {
  return (tile.has_metadata ?? 0) >= 2 || (tile.metadata !== undefined && tile.metadata !== null);
}

/**
 * One grid's requests: an id is asked for once, and again only after it left the set by being analysed
 * (a file changed on disk drops back and is asked for anew).
 */
export class VisibleTilePrioritizer {
  private readonly requested = new Set<string>();
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly prioritize: (ids: string[]) => void) {}

  /** The visible tiles changed: those analysed meanwhile leave the set. */
  visibleChanged(tiles: readonly AnalysableTile[]): void {
    for (const tile of tiles) if (analysed(tile)) this.requested.delete(tile.id);
  }

  /** Restarts the wait; nothing is asked while the grid scrolls fast or its scrollbar is dragged. */
  schedule(tiles: readonly AnalysableTile[], scrollingFast: boolean, dragging: boolean): void {
    this.cancel();
    if (scrollingFast || dragging || tiles.length === 0) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.fire(tiles);
    }, PRIORITIZE_DELAY_MS);
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private fire(tiles: readonly AnalysableTile[]): void {
    const ids = tiles.filter((tile) => !analysed(tile) && !this.requested.has(tile.id)).map((tile) => tile.id);
    if (ids.length === 0) return;
    for (const id of ids) this.requested.add(id);
    this.prioritize(ids);
  }
}

/** The gallery grid's use of the prioritizer; `context` is anything whose change restarts the wait. */
export function useVisibleTilePrioritization(
  visible: readonly AnalysableTile[],
  scrollingFast: boolean,
  dragging: boolean,
  prioritize: (ids: string[], force: boolean) => void,
  context?: unknown,
): void {
  const prioritizeRef = useRef(prioritize);
  prioritizeRef.current = prioritize;
  const [prioritizer] = useState(() => new VisibleTilePrioritizer((ids) => prioritizeRef.current(ids, false)));
  useEffect(() => prioritizer.visibleChanged(visible), [prioritizer, visible]);
  useEffect(() => {
    prioritizer.schedule(visible, scrollingFast, dragging);
    return () => prioritizer.cancel();
  }, [prioritizer, visible, scrollingFast, dragging, prioritize, context]);
}

/** The selection bar's re-analysis: forced, announced, and the selection cleared. */
export async function reanalyseSelection(
  ids: readonly string[],
  prioritize: (ids: string[], force: boolean) => Promise<void>,
  showToast: (message: string) => void,
  clearSelection: () => void,
): Promise<void> {
  if (ids.length === 0) return;
  await prioritize([...ids], true);
  showToast(`${ids.length}件のアイテムの再解析を開始しました`);
  clearSelection();
}
