// The page's settings record while the page runs: loaded once at boot, then changed by the views.
import type { PageSettings } from './settings';
import { Listeners } from '../common/listeners';

function sameValue(a: unknown, b: unknown): boolean {
  if (Array.isArray(a) && Array.isArray(b)) return a.length === b.length && a.every((v, i) => v === b[i]);
  return a === b;
}

/**
 * Holds the record and tells its listeners about every change. A patch that changes no value is no change,
 * so choosing what is already chosen triggers nothing.
 */
export class PageSettingsStore {
  private settings: PageSettings | null = null;
  private readonly listeners = new Listeners();

  /** Null until the settings count as loaded. */
  get = (): PageSettings | null => this.settings;

  subscribe = this.listeners.subscribe;

  /** Takes the record read at boot; later calls are ignored, the page loads its settings once. */
  load(settings: PageSettings): void {
    if (this.settings) return;
    this.settings = { ...settings };
    this.listeners.emit();
  }

  /** Applies the patch (an `undefined` value unsets the key); answers whether any value changed. */
  update(patch: Partial<PageSettings>): boolean {
    const current = this.settings;
    if (!current) return false;
    const changed = (Object.keys(patch) as (keyof PageSettings)[]).some((key) => !sameValue(current[key], patch[key]));
    if (!changed) return false;
    const next: PageSettings = { ...current, ...patch };
    for (const key of Object.keys(patch) as (keyof PageSettings)[]) {
      if (patch[key] === undefined) delete next[key];
    }
    this.settings = next;
    this.listeners.emit();
    return true;
  }
}
