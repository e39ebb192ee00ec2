// Steering the background analysis towards the visible items that still lack metadata, once scrolling has
// paused for 400 ms, asking for each item once.
import type { GalleryItem } from '../media/types';

export const NUDGE_DELAY_MS = 400;

export type PrioritizeFn = (ids: string[]) => void;

function analysed(item: GalleryItem): boolean {
  return item.has_metadata >= 2 || item.metadata != null;
}

export class AnalysisNudge {
  private readonly asked = new Set<string>();
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly prioritize: PrioritizeFn) {}

  /** The visible items changed; `moving` while the grid scrolls fast or its rail is dragged. */
  visibleChanged(items: readonly GalleryItem[], moving: boolean): void {
    this.cancel();
    for (const item of items) if (analysed(item)) this.asked.delete(item.id);
    if (moving) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      const ids = items.filter((item) => item.id && !analysed(item) && !this.asked.has(item.id)).map((item) => item.id);
      if (ids.length === 0) return;
      for (const id of ids) this.asked.add(id);
      this.prioritize(ids);
    }, NUDGE_DELAY_MS);
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
