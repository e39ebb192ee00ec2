import { describe, expect, it } from 'vitest';
import { ComicFullscreenController, MAXIMIZE_TIMEOUT, type ReaderWindow } from './fullscreen';

/** A window that records its requests; maximise changes show up after `lag` state queries. */
function fakeWindow(start: { fullscreen?: boolean; maximized?: boolean; lag?: number; fullscreenFails?: boolean } = {}) {
  const log: string[] = [];
  let fullscreen = start.fullscreen ?? false;
  let maximized = start.maximized ?? false;
  let target: boolean | null = null;
  let queriesLeft = 0;
  const win: ReaderWindow = {
    isFullscreen: async () => fullscreen,
    isMaximized: async () => {
      if (target !== null && --queriesLeft < 0) {
        maximized = target;
        target = null;
      }
      return maximized;
    },
    setFullscreen: async (value) => {
      log.push(`fullscreen ${value}`);
      if (start.fullscreenFails && value) throw new Error('refused');
      fullscreen = value;
    },
    maximize: async () => {
      log.push('maximize');
      target = true;
      queriesLeft = start.lag ?? 0;
    },
    unmaximize: async () => {
      log.push('unmaximize');
      target = false;
      queriesLeft = start.lag ?? 0;
    },
  };
  let sleeps = 0;
  const controller = new ComicFullscreenController(win, async () => void (sleeps += 1));
  return { controller, log, state: () => ({ fullscreen, maximized }), sleeps: () => sleeps };
}

describe('ComicFullscreenController', () => {
  it('unmaximises before full screen and maximises again on leaving with restore', async () => {
    const w = fakeWindow({ maximized: true, lag: 3 });
    await w.controller.enter();
    expect(w.state()).toEqual({ fullscreen: true, maximized: false });
    await w.controller.leave(true);
    expect(w.log).toEqual(['unmaximize', 'fullscreen true', 'fullscreen false', 'maximize']);
    expect(w.state()).toEqual({ fullscreen: false, maximized: true });
    expect(w.sleeps()).toBe(6);
  });

  it('leaving without restore stays unmaximised; entering twice asks once', async () => {
    const w = fakeWindow({ maximized: true });
    await Promise.all([w.controller.enter(), w.controller.enter()]);
    await w.controller.leave(false);
    expect(w.log).toEqual(['unmaximize', 'fullscreen true', 'fullscreen false']);
  });

  it('a refused full screen maximises again and fails', async () => {
    const w = fakeWindow({ maximized: true, fullscreenFails: true });
    await expect(w.controller.enter()).rejects.toThrow('refused');
    expect(w.state()).toEqual({ fullscreen: false, maximized: true });
  });

  it('fails when the window never reports the new state, after 40 questions', async () => {
    const w = fakeWindow({ lag: 1000 });
    await expect(w.controller.toggleMaximize()).rejects.toThrow(MAXIMIZE_TIMEOUT);
    expect(w.sleeps()).toBe(40);
    // The next request still runs after the failed one.
    expect(await w.controller.toggleFullscreen()).toBe(true);
  });

  it('toggles: maximise from full screen leaves it without restoring and maximises', async () => {
    const w = fakeWindow();
    expect(await w.controller.toggleFullscreen()).toBe(true);
    await w.controller.toggleMaximize();
    expect(w.state()).toEqual({ fullscreen: false, maximized: true });
    expect(await w.controller.toggleFullscreen()).toBe(true);
    expect(await w.controller.toggleFullscreen()).toBe(false);
    expect(w.state()).toEqual({ fullscreen: false, maximized: true });
  });
});
