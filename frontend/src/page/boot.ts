// The page's boot: settings, migration check, folder list, then the background start-up calls in their order.
import { fallbackSettings, settingsFromAnswer, type PageSettings } from './settings';

export type BootPhase = 'init' | 'migrating' | 'loading' | 'ready' | 'failed';

export interface BootState {
  phase: BootPhase;
  /** The reason of a failed boot, shown on the failure screen. */
  error: string | null;
  /** Null until the settings count as loaded. */
  settings: PageSettings | null;
  watchedFolders: string[];
  quickScanDone: boolean;
}

export type InvokeFn = (name: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface BootEnv {
  invoke: InvokeFn;
  /** Whether the page runs inside the application shell; outside it the back-end start-up calls are skipped. */
  inShell: () => Promise<boolean>;
}

/** What the gallery hands over when its first catalog window has arrived. */
export interface CatalogWindowHooks {
  refreshCatalogWindow: () => void;
}

export const QUICK_SCAN_DELAY_MS = 500;
export const RESUME_ANALYSIS_DELAY_MS = 30_000;
export const MIGRATION_INCOMPLETE = 'データベースの移行が完了していません';

interface QuickRescanStats {
  added?: unknown;
  updated?: unknown;
  deleted?: unknown;
}

function changedFiles(stats: unknown): number {
  if (typeof stats !== 'object' || stats === null) return 0;
  const { added, updated, deleted } = stats as QuickRescanStats;
  return [added, updated, deleted].reduce<number>((sum, n) => sum + (typeof n === 'number' && n > 0 ? n : 0), 0);
}

function folderList(answer: unknown): string[] | null {
  return Array.isArray(answer) ? answer.filter((f): f is string => typeof f === 'string') : null;
}

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export class BootController {
  private state: BootState = { phase: 'init', error: null, settings: null, watchedFolders: [], quickScanDone: false };
  private readonly listeners = new Set<() => void>();
  private readonly timers = new Set<ReturnType<typeof setTimeout>>();
  private started = false;
  private shell = false;
  private catalogWindow: CatalogWindowHooks | null = null;
  private afterBootStarted = false;
  private resumeScheduled = false;
  private disposed = false;

  constructor(private readonly env: BootEnv) {}

  getState = (): BootState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /** Loads the settings and boots; runs once per page load, however often it is called. */
  start(): Promise<void> {
    if (this.started) return Promise.resolve();
    this.started = true;
    return this.run();
  }

  /** The gallery's first catalog window has arrived: the background start-up may follow the boot. */
  catalogWindowArrived(hooks: CatalogWindowHooks): void {
    if (this.catalogWindow) return;
    this.catalogWindow = hooks;
    this.maybeStartAfterBoot();
  }

  /**
   * Another back end answers the page (the headless server was started anew): what the boot started in the
   * one before (the watcher, the quick rescan, the resumption of analysis) starts again in it, in the same
   * order and with the same delays. Before the boot got that far, the boot itself starts them.
   */
  backendRestarted(): void {
    if (!this.afterBootStarted || this.disposed) return;
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
    this.resumeScheduled = false;
    void this.afterBoot();
  }

  /** Reads the watched folders again (a scan added one); a failing call keeps the list. */
  async reloadWatchedFolders(): Promise<void> {
    try {
      const watchedFolders = folderList(await this.env.invoke('get_watched_folders'));
      if (watchedFolders) this.update({ watchedFolders });
    } catch {
      // The next scan's event asks again.
    }
  }

  /** The page is going away: timed calls that have not been made yet are not made. */
  dispose(): void {
    this.disposed = true;
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
  }

  private update(patch: Partial<BootState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  private async run(): Promise<void> {
    this.shell = await this.env.inShell();
    let settings: PageSettings;
    try {
      settings = settingsFromAnswer(await this.env.invoke('get_app_settings'));
    } catch {
      settings = fallbackSettings();
    }
    this.update({ settings });
    await this.boot();
  }

  private async migrationPending(): Promise<boolean> {
    // Outside the shell there is no catalog to migrate.
    if (!this.shell) return false;
    return (await this.env.invoke('check_db_migration')) === true;
  }

  private async boot(): Promise<void> {
    try {
      if (await this.migrationPending()) {
        this.update({ phase: 'migrating' });
        await this.env.invoke('run_db_migration');
        if (await this.migrationPending()) throw MIGRATION_INCOMPLETE;
      }
    } catch (error) {
      this.update({ phase: 'failed', error: errorText(error) });
      return;
    }
    this.update({ phase: 'loading' });
    let watchedFolders: string[] = [];
    try {
      watchedFolders = folderList(await this.env.invoke('get_watched_folders')) ?? [];
    } catch {
      // The page boots with no folders rather than not at all.
    }
    this.update({ phase: 'ready', watchedFolders });
    this.maybeStartAfterBoot();
  }

  private maybeStartAfterBoot(): void {
    if (this.afterBootStarted || this.disposed || this.state.phase !== 'ready' || !this.catalogWindow) return;
    this.afterBootStarted = true;
    void this.afterBoot();
  }

  private async afterBoot(): Promise<void> {
    if (!this.shell) {
      this.update({ quickScanDone: true });
      return;
    }
    try {
      await this.env.invoke('start_background_workers');
    } catch {
      // The watcher is the back end's to report on; the page goes on.
    }
    if (this.disposed) return;
    if (this.state.settings?.quick_scan_on_startup ?? true) {
      this.later(QUICK_SCAN_DELAY_MS, () => void this.quickRescan());
    } else {
      this.quickScanFinished();
    }
  }

  private async quickRescan(): Promise<void> {
    try {
      const stats = await this.env.invoke('quick_rescan', { deferAnalysis: true });
      if (changedFiles(stats) > 0) this.catalogWindow?.refreshCatalogWindow();
    } catch {
      // A failed rescan counts as nothing changed.
    } finally {
      this.quickScanFinished();
    }
  }

  private quickScanFinished(): void {
    this.update({ quickScanDone: true });
    if (this.resumeScheduled || !this.catalogWindow) return;
    this.resumeScheduled = true;
    this.later(RESUME_ANALYSIS_DELAY_MS, () => {
      this.env.invoke('resume_pending_analysis').catch(() => {});
    });
  }

  private later(ms: number, action: () => void): void {
    if (this.disposed) return;
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      if (!this.disposed) action();
    }, ms);
    this.timers.add(timer);
  }
}
