// When the page saves its settings: after loading and every change, before unloading, and after the window
// stopped moving; plus the settings page's and the archive view's own saves.
import type { PageSettings } from './settings';
import type { PhysicalPosition, PhysicalSize, UnlistenFn } from '../shell';
import {
  archiveOpenSaveRecord,
  geometrySaveRecord,
  normalSaveRecord,
  settingsPageSaveRecord,
  type SaveRecord,
  type WindowGeometry,
} from './saveRecords';
import type { PageSettingsStore } from './settingsStore';

export const GEOMETRY_SAVE_DELAY_MS = 10_000;

export type InvokeFn = (name: string, args?: Record<string, unknown>) => Promise<unknown>;

/** What the saver needs of the window: its state queries and its move and resize notifications. */
export interface SaverWindow {
  isFullscreen(): Promise<boolean>;
  isMaximized(): Promise<boolean>;
  outerPosition(): Promise<PhysicalPosition | null>;
  innerSize(): Promise<PhysicalSize | null>;
  onMoved(handler: (position: PhysicalPosition) => void): UnlistenFn;
  onResized(handler: (size: PhysicalSize) => void): UnlistenFn;
}

export interface SaverEnv {
  invoke: InvokeFn;
  window: SaverWindow;
  /** Where the page's unload is announced; the saver listens for `beforeunload`. */
  target?: Pick<Window, 'addEventListener' | 'removeEventListener'>;
}

export class SettingsSaver {
  private geometryTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly cleanups: (() => void)[] = [];
  private started = false;
  /** The normal gallery's filters while an archive shows its own; the saves carry these instead. */
  private heldFilters: Partial<PageSettings> | null = null;

  constructor(
    private readonly store: PageSettingsStore,
    private readonly env: SaverEnv,
  ) {}

  /**
   * Starts saving. The first normal save happens as soon as the settings count as loaded (at once when
   * they already are), then one after every change of the record.
   */
  start(): void {
    if (this.started) return;
    this.started = true;
    let loaded = this.store.get() !== null;
    if (loaded) this.saveNormal();
    this.cleanups.push(
      this.store.subscribe(() => {
        loaded = true;
        this.saveNormal();
      }),
    );
    const onUnload = () => {
      if (loaded) this.saveNormal();
    };
    this.env.target?.addEventListener('beforeunload', onUnload);
    this.cleanups.push(() => this.env.target?.removeEventListener('beforeunload', onUnload));
    const restart = () => this.scheduleGeometrySave();
    this.cleanups.push(this.env.window.onMoved(restart), this.env.window.onResized(restart));
  }

  stop(): void {
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    if (this.geometryTimer !== null) clearTimeout(this.geometryTimer);
    this.geometryTimer = null;
    this.started = false;
  }

  saveNormal(): void {
    const settings = this.store.get();
    if (settings) void this.send(normalSaveRecord(this.heldFilters ? { ...settings, ...this.heldFilters } : settings));
  }

  /** Holds the normal gallery's filters for the saves while an archive is shown (null when it is left). */
  holdFilters(filters: Partial<PageSettings> | null): void {
    this.heldFilters = filters;
    this.saveNormal();
  }

  /**
   * A switch or choice of the settings page: saves the ten-key record with the change applied, then hands
   * the change to the page's record, whose normal save follows when a value actually changed.
   */
  async saveFromSettingsPage(patch: Partial<PageSettings>): Promise<void> {
    const settings = this.store.get();
    if (!settings) return;
    await this.send(settingsPageSaveRecord({ ...settings, ...patch }));
    this.store.update(patch);
  }

  /** The gallery opens an archive: `settings` holds the filters the gallery had before it. */
  saveForArchiveOpen(settings: PageSettings): Promise<void> {
    return this.send(archiveOpenSaveRecord(settings));
  }

  private scheduleGeometrySave(): void {
    if (this.geometryTimer !== null) clearTimeout(this.geometryTimer);
    this.geometryTimer = setTimeout(() => {
      this.geometryTimer = null;
      void this.saveGeometry();
    }, GEOMETRY_SAVE_DELAY_MS);
  }

  private async saveGeometry(): Promise<void> {
    let geometry: WindowGeometry;
    try {
      if (await this.env.window.isFullscreen()) return;
      const maximized = await this.env.window.isMaximized();
      geometry = { maximized, position: null, size: null };
      if (!maximized) {
        const [position, size] = await Promise.all([this.env.window.outerPosition(), this.env.window.innerSize()]);
        // Without both answers there is nothing trustworthy to store.
        if (!position || !size) return;
        geometry = { maximized, position, size };
      }
    } catch {
      return;
    }
    const settings = this.store.get();
    if (settings) await this.send(geometrySaveRecord(settings, geometry));
  }

  private async send(record: SaveRecord): Promise<void> {
    try {
      await this.env.invoke('save_app_settings', { settings: record });
    } catch {
      // A lost save is made good by the next one; nothing to show.
    }
  }
}
