// Boot sequence: phases, failures, and the timed start-up calls after the first catalog window.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BootController, MIGRATION_INCOMPLETE, QUICK_SCAN_DELAY_MS, RESUME_ANALYSIS_DELAY_MS, type BootPhase } from './boot';

type Answer = unknown | ((args: Record<string, unknown> | undefined) => unknown);

/** A back end that answers each command from a table and records the calls in order. */
function fakeBackend(answers: Record<string, Answer>) {
  const calls: { name: string; args?: Record<string, unknown> }[] = [];
  const invoke = vi.fn(async (name: string, args?: Record<string, unknown>) => {
    calls.push({ name, args });
    if (!(name in answers)) throw `Command ${name} not found`;
    const answer = answers[name];
    const value = typeof answer === 'function' ? (answer as (a: unknown) => unknown)(args) : answer;
    if (value instanceof Error || (typeof value === 'object' && value !== null && 'fail' in value)) {
      throw value instanceof Error ? value : (value as { fail: unknown }).fail;
    }
    return value;
  });
  return { invoke, calls, names: () => calls.map((c) => c.name) };
}

function boot(answers: Record<string, Answer>, inShell = true) {
  const backend = fakeBackend(answers);
  const controller = new BootController({ invoke: backend.invoke, inShell: async () => inShell });
  const phases: BootPhase[] = [controller.getState().phase];
  controller.subscribe(() => {
    const phase = controller.getState().phase;
    if (phases[phases.length - 1] !== phase) phases.push(phase);
  });
  return { controller, backend, phases };
}

const SETTINGS = { is_sidebar_open: true, layout_mode: 'Tile', grid_size: 'medium', sort_by: 'date_desc' };
const READY_BACKEND = {
  get_app_settings: SETTINGS,
  check_db_migration: false,
  get_watched_folders: ['/media/a', '/media/b'],
  start_background_workers: null,
  quick_rescan: { added: 0, updated: 0, deleted: 0, total_scanned: 10 },
  resume_pending_analysis: null,
};

describe('boot phases', () => {
  it('goes init, loading, ready on a current catalog and keeps the folder list', async () => {
    const { controller, backend, phases } = boot(READY_BACKEND);
    await controller.start();
    expect(phases).toEqual(['init', 'loading', 'ready']);
    expect(backend.names()).toEqual(['get_app_settings', 'check_db_migration', 'get_watched_folders']);
    expect(controller.getState().watchedFolders).toEqual(['/media/a', '/media/b']);
  });

  it('shows migrating while the migration runs, then checks again', async () => {
    let pending = true;
    const { controller, backend, phases } = boot({
      ...READY_BACKEND,
      check_db_migration: () => pending,
      run_db_migration: () => {
        expect(controller.getState().phase).toBe('migrating');
        pending = false;
        return null;
      },
    });
    await controller.start();
    expect(phases).toEqual(['init', 'migrating', 'loading', 'ready']);
    expect(backend.names()).toEqual([
      'get_app_settings',
      'check_db_migration',
      'run_db_migration',
      'check_db_migration',
      'get_watched_folders',
    ]);
  });

  it.each([
    ['the check fails with a text', { check_db_migration: { fail: 'disk I/O error' } }, 'disk I/O error'],
    ['the check fails with an Error', { check_db_migration: new Error('database is locked') }, 'database is locked'],
    ['the migration fails', { check_db_migration: true, run_db_migration: { fail: 'no such table: items' } }, 'no such table: items'],
    ['the migration leaves the check true', { check_db_migration: true, run_db_migration: null }, MIGRATION_INCOMPLETE],
  ])('fails when %s', async (_case, overrides, error) => {
    const { controller, backend } = boot({ ...READY_BACKEND, ...overrides });
    await controller.start();
    expect(controller.getState()).toMatchObject({ phase: 'failed', error });
    expect(backend.names()).not.toContain('get_watched_folders');
  });

  it('boots with no folders when the folder list cannot be read', async () => {
    const { controller } = boot({ ...READY_BACKEND, get_watched_folders: { fail: 'Watcher not initialized' } });
    await controller.start();
    expect(controller.getState()).toMatchObject({ phase: 'ready', watchedFolders: [], error: null });
  });

  it('reloads the folder list when asked, keeping it when the call fails', async () => {
    let folders: unknown = ['/media/a'];
    const { controller } = boot({ ...READY_BACKEND, get_watched_folders: () => folders });
    await controller.start();
    folders = ['/media/a', '/media/new', 7];
    await controller.reloadWatchedFolders();
    expect(controller.getState().watchedFolders).toEqual(['/media/a', '/media/new']);
    folders = { fail: 'Watcher not initialized' };
    await controller.reloadWatchedFolders();
    expect(controller.getState().watchedFolders).toEqual(['/media/a', '/media/new']);
  });

  it('goes on with its four-key record when the settings cannot be read', async () => {
    const { controller } = boot({ ...READY_BACKEND, get_app_settings: { fail: 'poisoned lock: another task failed inside' } });
    await controller.start();
    expect(controller.getState().settings).toEqual(SETTINGS);
    expect(controller.getState().phase).toBe('ready');
  });

  it('loads the settings and boots once however often it is started', async () => {
    const { controller, backend } = boot(READY_BACKEND);
    await Promise.all([controller.start(), controller.start()]);
    await controller.start();
    expect(backend.names().filter((n) => n === 'get_app_settings')).toHaveLength(1);
    expect(backend.names().filter((n) => n === 'check_db_migration')).toHaveLength(1);
  });

  it('outside the shell skips the migration check and every start-up call', async () => {
    vi.useFakeTimers();
    try {
      const { controller, backend, phases } = boot(READY_BACKEND, false);
      await controller.start();
      controller.catalogWindowArrived({ refreshCatalogWindow: vi.fn() });
      await vi.advanceTimersByTimeAsync(RESUME_ANALYSIS_DELAY_MS * 2);
      expect(phases).toEqual(['init', 'loading', 'ready']);
      expect(backend.names()).toEqual(['get_app_settings', 'get_watched_folders']);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('start-up calls after the first catalog window', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  async function readyBoot(answers: Record<string, Answer> = {}) {
    const booted = boot({ ...READY_BACKEND, ...answers });
    await booted.controller.start();
    return booted;
  }

  it('waits for the first catalog window before starting anything', async () => {
    const { backend } = await readyBoot();
    await vi.advanceTimersByTimeAsync(RESUME_ANALYSIS_DELAY_MS * 2);
    expect(backend.names()).not.toContain('start_background_workers');
  });

  it('starts the workers, rescans after 500 ms and resumes analysis 30 s after the rescan', async () => {
    const { controller, backend } = await readyBoot();
    const refresh = vi.fn();
    backend.calls.length = 0;
    controller.catalogWindowArrived({ refreshCatalogWindow: refresh });
    await vi.advanceTimersByTimeAsync(0);
    expect(backend.names()).toEqual(['start_background_workers']);

    await vi.advanceTimersByTimeAsync(QUICK_SCAN_DELAY_MS - 1);
    expect(backend.names()).not.toContain('quick_rescan');
    await vi.advanceTimersByTimeAsync(1);
    expect(backend.calls.at(-1)).toEqual({ name: 'quick_rescan', args: { deferAnalysis: true } });
    expect(controller.getState().quickScanDone).toBe(true);
    expect(refresh).not.toHaveBeenCalled();

    await vi.advanceTimersByTimeAsync(RESUME_ANALYSIS_DELAY_MS - 1);
    expect(backend.names()).not.toContain('resume_pending_analysis');
    await vi.advanceTimersByTimeAsync(1);
    expect(backend.names()).toEqual(['start_background_workers', 'quick_rescan', 'resume_pending_analysis']);

    // Once per page load, however often the gallery reports.
    controller.catalogWindowArrived({ refreshCatalogWindow: refresh });
    await vi.advanceTimersByTimeAsync(RESUME_ANALYSIS_DELAY_MS * 2);
    expect(backend.calls).toHaveLength(3);
  });

  it('counts the resume from the end of a slow rescan', async () => {
    let finishRescan: (stats: unknown) => void = () => {};
    const { controller, backend } = await readyBoot({
      quick_rescan: () => new Promise((resolve) => (finishRescan = resolve)),
    });
    controller.catalogWindowArrived({ refreshCatalogWindow: vi.fn() });
    await vi.advanceTimersByTimeAsync(QUICK_SCAN_DELAY_MS + RESUME_ANALYSIS_DELAY_MS);
    expect(backend.names()).not.toContain('resume_pending_analysis');
    finishRescan({ added: 0, updated: 0, deleted: 0 });
    await vi.advanceTimersByTimeAsync(RESUME_ANALYSIS_DELAY_MS);
    expect(backend.names().at(-1)).toBe('resume_pending_analysis');
  });

  it.each([
    [{ added: 1, updated: 0, deleted: 0 }, 1],
    [{ added: 0, updated: 2, deleted: 0 }, 1],
    [{ added: 0, updated: 0, deleted: 3 }, 1],
    [{ added: 0, updated: 0, deleted: 0, total_scanned: 500 }, 0],
    [{ fail: 'retry request' }, 0],
  ])('after the rescan answer %j refreshes the catalog window %i times', async (answer, refreshes) => {
    const { controller } = await readyBoot({ quick_rescan: answer });
    const refresh = vi.fn();
    controller.catalogWindowArrived({ refreshCatalogWindow: refresh });
    await vi.advanceTimersByTimeAsync(QUICK_SCAN_DELAY_MS);
    expect(refresh).toHaveBeenCalledTimes(refreshes);
    expect(controller.getState().quickScanDone).toBe(true);
  });

  it('with quick scan off resumes analysis 30 s after the first catalog window', async () => {
    const { controller, backend } = await readyBoot({ get_app_settings: { ...SETTINGS, quick_scan_on_startup: false } });
    controller.catalogWindowArrived({ refreshCatalogWindow: vi.fn() });
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.getState().quickScanDone).toBe(true);
    await vi.advanceTimersByTimeAsync(RESUME_ANALYSIS_DELAY_MS - 1);
    expect(backend.names()).not.toContain('resume_pending_analysis');
    await vi.advanceTimersByTimeAsync(1);
    expect(backend.names()).not.toContain('quick_rescan');
    expect(backend.names().at(-1)).toBe('resume_pending_analysis');
  });

  it('goes on after the workers fail to start and ignores failures of the timed calls', async () => {
    const { controller, backend } = await readyBoot({
      start_background_workers: { fail: 'Watcher not initialized' },
      quick_rescan: { fail: 'boom' },
      resume_pending_analysis: { fail: 'boom' },
    });
    controller.catalogWindowArrived({ refreshCatalogWindow: vi.fn() });
    await vi.advanceTimersByTimeAsync(QUICK_SCAN_DELAY_MS + RESUME_ANALYSIS_DELAY_MS);
    expect(backend.names().slice(-3)).toEqual(['start_background_workers', 'quick_rescan', 'resume_pending_analysis']);
  });

  it('makes no timed call once the page goes away', async () => {
    const { controller, backend } = await readyBoot();
    controller.catalogWindowArrived({ refreshCatalogWindow: vi.fn() });
    await vi.advanceTimersByTimeAsync(QUICK_SCAN_DELAY_MS - 100);
    controller.dispose();
    await vi.advanceTimersByTimeAsync(RESUME_ANALYSIS_DELAY_MS * 2);
    expect(backend.names()).not.toContain('quick_rescan');
  });

  it('cancels the resumption when the page goes away after the rescan', async () => {
    const { controller, backend } = await readyBoot();
    controller.catalogWindowArrived({ refreshCatalogWindow: vi.fn() });
    await vi.advanceTimersByTimeAsync(QUICK_SCAN_DELAY_MS + 1000);
    controller.dispose();
    await vi.advanceTimersByTimeAsync(RESUME_ANALYSIS_DELAY_MS);
    expect(backend.names()).toContain('quick_rescan');
    expect(backend.names()).not.toContain('resume_pending_analysis');
  });

  it('a catalog window that arrives before the boot is ready waits for it', async () => {
    const booted = boot(READY_BACKEND);
    booted.controller.catalogWindowArrived({ refreshCatalogWindow: vi.fn() });
    expect(booted.backend.names()).toEqual([]);
    await booted.controller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(booted.backend.names().at(-1)).toBe('start_background_workers');
  });

  describe('a back end started anew', () => {
    it('gets the workers, the rescan and the resumption again, once, without the old timers', async () => {
      const { controller, backend } = await readyBoot();
      controller.catalogWindowArrived({ refreshCatalogWindow: vi.fn() });
      // Restarted between the rescan and the resumption the old back end had still to get.
      await vi.advanceTimersByTimeAsync(QUICK_SCAN_DELAY_MS + 1000);
      backend.calls.length = 0;
      controller.backendRestarted();
      await vi.advanceTimersByTimeAsync(0);
      expect(backend.names()).toEqual(['start_background_workers']);
      await vi.advanceTimersByTimeAsync(QUICK_SCAN_DELAY_MS);
      expect(backend.names()).toEqual(['start_background_workers', 'quick_rescan']);
      await vi.advanceTimersByTimeAsync(RESUME_ANALYSIS_DELAY_MS * 2);
      expect(backend.names()).toEqual(['start_background_workers', 'quick_rescan', 'resume_pending_analysis']);
    });

    it('before the first catalog window, or after the page went away, starts nothing of its own', async () => {
      const { controller, backend } = await readyBoot();
      controller.backendRestarted();
      controller.catalogWindowArrived({ refreshCatalogWindow: vi.fn() });
      await vi.advanceTimersByTimeAsync(RESUME_ANALYSIS_DELAY_MS * 2);
      expect(backend.names().filter((name) => name === 'start_background_workers')).toHaveLength(1);
      controller.dispose();
      backend.calls.length = 0;
      controller.backendRestarted();
      await vi.advanceTimersByTimeAsync(RESUME_ANALYSIS_DELAY_MS * 2);
      expect(backend.names()).toEqual([]);
    });
  });
});
