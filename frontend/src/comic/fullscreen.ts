// The reader's full-screen and maximise requests to the window, strictly one after another. The window
// refuses full screen while maximised on some desktops, so entering unmaximises first and leaving puts the
// maximised state back.

export const MAXIMIZE_TIMEOUT = 'Native maximize transition did not complete';
const STATE_POLLS = 40;
const STATE_POLL_MS = 25;

export interface ReaderWindow {
  isFullscreen(): Promise<boolean>;
  isMaximized(): Promise<boolean>;
  setFullscreen(value: boolean): Promise<unknown>;
  maximize(): Promise<unknown>;
  unmaximize(): Promise<unknown>;
}

export type Sleep = (ms: number) => Promise<void>;
const realSleep: Sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Whether a reader enters full screen at opening; true when the page starts. */
let fullscreenPreferred = true;
export const comicFullscreenPreference = {
  get: () => fullscreenPreferred,
  set: (value: boolean) => void (fullscreenPreferred = value),
};

export class ComicFullscreenController {
  private chain: Promise<unknown> = Promise.resolve();
  private wasMaximized: boolean | null = null;

  constructor(
    private readonly win: ReaderWindow,
    private readonly sleep: Sleep = realSleep,
  ) {}

  private serial<T>(operation: () => Promise<T>): Promise<T> {
    const run = this.chain.then(operation, operation);
    this.chain = run.catch(() => undefined);
    return run;
  }

  private async setMaximized(value: boolean): Promise<void> {
    await (value ? this.win.maximize() : this.win.unmaximize());
    for (let i = 0; i < STATE_POLLS; i += 1) {
      if ((await this.win.isMaximized()) === value) return;
      await this.sleep(STATE_POLL_MS);
    }
    throw new Error(MAXIMIZE_TIMEOUT);
  }

  private async enterNow(): Promise<void> {
    if (await this.win.isFullscreen()) return;
    const maximized = await this.win.isMaximized();
    this.wasMaximized = maximized;
    if (maximized) await this.setMaximized(false);
    try {
      await this.win.setFullscreen(true);
    } catch (error) {
      if (maximized) await this.setMaximized(true);
      throw error;
    }
  }

  private async leaveNow(restore: boolean): Promise<void> {
    if (await this.win.isFullscreen()) await this.win.setFullscreen(false);
    const was = this.wasMaximized;
    this.wasMaximized = null;
    if (restore && was) await this.setMaximized(true);
  }

  enter = (): Promise<void> => this.serial(() => this.enterNow());

  leave = (restore = true): Promise<void> => this.serial(() => this.leaveNow(restore));

  /** Answers the window's full-screen state afterwards. */
  toggleFullscreen = (): Promise<boolean> =>
    this.serial(async () => {
      if (await this.win.isFullscreen()) await this.leaveNow(true);
      else await this.enterNow();
      return this.win.isFullscreen();
    });

  toggleMaximize = (): Promise<void> =>
    this.serial(async () => {
      if (await this.win.isFullscreen()) {
        await this.leaveNow(false);
        await this.setMaximized(true);
      } else {
        await this.setMaximized(!(await this.win.isMaximized()));
      }
    });
}

/** The application's window inside the shell, else the document's own full screen. */
export function pageReaderWindow(shellWindow: ReaderWindow, inShellWindow: () => Promise<boolean>): ReaderWindow {
  const page = documentReaderWindow();
  const pick = async () => ((await inShellWindow()) ? shellWindow : page);
  return {
    isFullscreen: async () => (await pick()).isFullscreen(),
    isMaximized: async () => (await pick()).isMaximized(),
    setFullscreen: async (value) => (await pick()).setFullscreen(value),
    maximize: async () => (await pick()).maximize(),
    unmaximize: async () => (await pick()).unmaximize(),
  };
}

/** The page's own full screen, for a page outside the application's window; maximising does nothing. */
export function documentReaderWindow(doc: Document = document): ReaderWindow {
  return {
    isFullscreen: async () => doc.fullscreenElement !== null && doc.fullscreenElement !== undefined,
    isMaximized: async () => false,
    setFullscreen: async (value) => {
      if (value) await doc.documentElement.requestFullscreen?.();
      else if (doc.fullscreenElement) await doc.exitFullscreen?.();
    },
    maximize: async () => undefined,
    unmaximize: async () => undefined,
  };
}
