// Small copies of pictures too large to decode on the page's thread. The web engine decodes and scales an
// upscale of 16384 × 16384 on the thread that runs the page, even when asked to decode it asynchronously,
// and holds every timer, key and frame for seconds; a worker decodes it on a thread of its own, shrinks it
// to the size a tile draws, and the tile shows that copy. One picture at a time: each holds its whole
// decoded size (a gigabyte for 16384²) while it is shrunk.

export interface ShrinkRequest {
  url: string;
  /** The size to shrink to; the worker keeps the picture's own size where it is smaller. */
  width: number;
  height: number;
}

export interface ShrinkJob {
  /** A `blob:` URL of the small copy, to be handed back with `release`; rejects when the picture cannot be read. */
  result: Promise<string>;
  /** Gives the job's place up; a result that comes later is released at once. */
  cancel: () => void;
}

export interface PictureShrinker {
  shrink(request: ShrinkRequest): ShrinkJob;
  release(objectUrl: string): void;
}

// The worker's whole source: fetch, decode at the asked size, and answer a PNG (or the bitmap where the
// worker has no canvas of its own).
const WORKER_SOURCE = `
self.onmessage = async ({ data }) => {
  try {
    const response = await fetch(data.url);
    if (!response.ok) throw new Error('status ' + response.status);
    const bitmap = await createImageBitmap(await response.blob(), {
      resizeWidth: data.width,
      resizeHeight: data.height,
      resizeQuality: 'medium',
    });
    if (typeof OffscreenCanvas === 'function') {
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      canvas.getContext('2d').drawImage(bitmap, 0, 0);
      bitmap.close();
      self.postMessage({ id: data.id, blob: await canvas.convertToBlob({ type: 'image/png' }) });
    } else {
      self.postMessage({ id: data.id, bitmap }, [bitmap]);
    }
  } catch (error) {
    self.postMessage({ id: data.id, error: String(error) });
  }
};`;

type Answer = { id: number; blob?: Blob; bitmap?: ImageBitmap; error?: string };

interface Waiting {
  id: number;
  request: ShrinkRequest;
  resolve: (url: string) => void;
  reject: (reason: unknown) => void;
  cancelled: boolean;
}

/** A small bitmap (the worker's answer without a canvas of its own) as a PNG, drawn on the page's thread. */
function bitmapBlob(bitmap: ImageBitmap): Promise<Blob> {
  const canvas = document.createElement('canvas');
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  canvas.getContext('2d')?.drawImage(bitmap, 0, 0);
  bitmap.close();
  return new Promise((resolve, reject) => canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('no PNG'))), 'image/png'));
}

class WorkerShrinker implements PictureShrinker {
  private worker: Worker | null = null;
  private readonly queue: Waiting[] = [];
  private active: Waiting | null = null;
  private nextId = 1;

  shrink(request: ShrinkRequest): ShrinkJob {
    const job: Waiting = { id: this.nextId++, request, resolve: () => {}, reject: () => {}, cancelled: false };
    const result = new Promise<string>((resolve, reject) => {
      job.resolve = resolve;
      job.reject = reject;
    });
    this.queue.push(job);
    this.next();
    return {
      result,
      cancel: () => {
        job.cancelled = true;
        const at = this.queue.indexOf(job);
        if (at >= 0) this.queue.splice(at, 1);
      },
    };
  }

  release(objectUrl: string): void {
    URL.revokeObjectURL(objectUrl);
  }

  private next(): void {
    if (this.active || this.queue.length === 0) return;
    const job = this.queue.shift()!;
    this.active = job;
    try {
      this.worker ??= this.startWorker();
      this.worker.postMessage({ id: job.id, ...job.request });
    } catch (error) {
      this.finish(job, { id: job.id, error: String(error) });
    }
  }

  private startWorker(): Worker {
    const source = URL.createObjectURL(new Blob([WORKER_SOURCE], { type: 'text/javascript' }));
    const worker = new Worker(source);
    URL.revokeObjectURL(source);
    worker.onmessage = (event: MessageEvent<Answer>) => {
      if (this.active && this.active.id === event.data.id) this.finish(this.active, event.data);
    };
    // A worker that cannot run fails the job it had; the next job starts another.
    worker.onerror = () => {
      worker.terminate();
      if (this.worker === worker) this.worker = null;
      if (this.active) this.finish(this.active, { id: this.active.id, error: 'the picture worker stopped' });
    };
    return worker;
  }

  private finish(job: Waiting, answer: Answer): void {
    this.active = null;
    this.next();
    void this.settle(job, answer);
  }

  private async settle(job: Waiting, answer: Answer): Promise<void> {
    try {
      if (answer.error !== undefined) throw new Error(answer.error);
      const blob = answer.blob ?? (answer.bitmap ? await bitmapBlob(answer.bitmap) : null);
      if (!blob) throw new Error('no picture');
      const url = URL.createObjectURL(blob);
      if (job.cancelled) this.release(url);
      else job.resolve(url);
    } catch (error) {
      job.reject(error);
    }
  }
}

/** The page's shrinker, or null where the engine has no workers that decode pictures (then tiles do without). */
export function createPictureShrinker(): PictureShrinker | null {
  if (typeof Worker !== 'function' || typeof createImageBitmap !== 'function' || typeof URL.createObjectURL !== 'function') return null;
  return new WorkerShrinker();
}
