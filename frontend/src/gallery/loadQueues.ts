// The guards on media loads: archive covers one at a time, visible videos started one after another, and
// failed loads retried a fixed number of times.

export const COVER_SAFETY_MS = 2500;
export const COVER_NEXT_MS = 10;
export const PLAY_GAP_MS = 60;
export const IMAGE_RETRIES = 2;
export const VIDEO_RETRIES = 4;
export const VIDEO_RETRY_MS = 3000;

/** Archive covers, which the back end may have to extract and scale, load strictly one at a time. */
export class CoverLoadQueue {
  private readonly queue = new Map<string, () => void>();
  private active: string | null = null;
  private safetyTimer: ReturnType<typeof setTimeout> | null = null;
  private nextTimer: ReturnType<typeof setTimeout> | null = null;

  /** Queues a load (replacing the load of an id already queued); answers its cancel function. */
  enqueue(id: string, load: () => void): () => void {
    this.queue.set(id, load);
    this.process();
    return () => this.cancel(id);
  }

  /** The load of `id` ended, well or not: the next one starts 10 ms later. */
  notifyDone(id: string): void {
    if (this.active !== id) return;
    this.finishActive();
    this.nextTimer = setTimeout(() => {
      this.nextTimer = null;
      this.process();
    }, COVER_NEXT_MS);
  }

  cancel(id: string): void {
    this.queue.delete(id);
    if (this.active === id) {
      this.finishActive();
      this.process();
    }
  }

  clear(): void {
    this.queue.clear();
    this.finishActive();
    if (this.nextTimer !== null) clearTimeout(this.nextTimer);
    this.nextTimer = null;
  }

  private finishActive(): void {
    if (this.safetyTimer !== null) clearTimeout(this.safetyTimer);
    this.safetyTimer = null;
    this.active = null;
  }

  private process(): void {
    if (this.active !== null || this.nextTimer !== null) return;
    const first = this.queue.entries().next();
    if (first.done) return;
    const [id, load] = first.value;
    this.queue.delete(id);
    this.active = id;
    this.safetyTimer = setTimeout(() => {
      if (this.active !== id) return;
      this.finishActive();
      this.process();
    }, COVER_SAFETY_MS);
    try {
      load();
    } catch {
      this.notifyDone(id);
    }
  }
}

export type PlayFn = () => Promise<void> | void;

/** Visible videos start one after another, at most one every 60 ms. */
export class VideoPlayQueue {
  private readonly queue = new Map<string, PlayFn>();
  private running = false;

  requestPlay(id: string, play: PlayFn, immediate = false): void {
    if (immediate) {
      this.queue.delete(id);
      void settle(play);
      return;
    }
    this.queue.set(id, play);
    if (!this.running) void this.run();
  }

  cancel(id: string): void {
    this.queue.delete(id);
  }

  private async run(): Promise<void> {
    this.running = true;
    try {
      while (this.queue.size > 0) {
        const [id, play] = this.queue.entries().next().value!;
        this.queue.delete(id);
        await settle(play);
        await new Promise((resolve) => setTimeout(resolve, PLAY_GAP_MS));
      }
    } finally {
      this.running = false;
    }
  }
}

async function settle(play: PlayFn): Promise<void> {
  try {
    await play();
  } catch {
    // A play the browser refuses (the element went away, autoplay rules) is no play.
  }
}

export type RetryAnswer = 'inactive' | 'pending' | 'exhausted' | 'scheduled';

/** A tile's retries of a failed load: attempt n + 1 after `delay(n)` ms, at most `limit` attempts. */
export class RetryScheduler {
  private attempts = 0;
  private generation = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private active = true;

  constructor(
    private readonly limit: number,
    private readonly delay: (attemptsMade: number) => number,
  ) {}

  /** Schedules the next attempt; `onRetry` gets its number when it is due. */
  retry(onRetry: (attempt: number) => void): RetryAnswer {
    if (!this.active) return 'inactive';
    if (this.timer !== null) return 'pending';
    if (this.attempts >= this.limit) return 'exhausted';
    const attempt = ++this.attempts;
    const generation = this.generation;
    this.timer = setTimeout(
      () => {
        this.timer = null;
        if (generation === this.generation && this.active) onRetry(attempt);
      },
      this.delay(attempt - 1),
    );
    return 'scheduled';
  }

  /** A timer that fires after this does nothing. */
  cancel(): void {
    this.generation++;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  /** The item changed: a fresh set of attempts. */
  reset(): void {
    this.cancel();
    this.attempts = 0;
  }

  dispose(): void {
    this.cancel();
    this.active = false;
  }
}

/** Pictures retry twice, after 350 and 700 ms. */
export function imageRetryScheduler(): RetryScheduler {
  return new RetryScheduler(IMAGE_RETRIES, (made) => 350 * (made + 1));
}

/** Videos retry four times, 3000 ms apart. */
export function videoRetryScheduler(): RetryScheduler {
  return new RetryScheduler(VIDEO_RETRIES, () => VIDEO_RETRY_MS);
}
