// The decoded-picture registry and the preloader: when a URL counts as ready, and how preloaded pictures
// come and go.
import { describe, expect, it, vi } from 'vitest';
import { DecodedPictureRegistry, PicturePreloader } from './pictureRegistry';

function picture({ complete = true, width = 10 } = {}): HTMLImageElement {
  const img = new Image();
  Object.defineProperty(img, 'complete', { get: () => complete && img.getAttribute('src') !== null });
  Object.defineProperty(img, 'naturalWidth', { get: () => (img.getAttribute('src') !== null ? width : 0) });
  return img;
}

describe('DecodedPictureRegistry', () => {
  it.each([
    { name: 'decoded, showing the URL, complete, with a width', decoded: true, src: 'u', complete: true, width: 10, ready: true },
    { name: 'not decoded yet', decoded: false, src: 'u', complete: true, width: 10, ready: false },
    { name: 'pointed at another URL since', decoded: true, src: 'other', complete: true, width: 10, ready: false },
    { name: 'not complete', decoded: true, src: 'u', complete: false, width: 10, ready: false },
    { name: 'broken (no width)', decoded: true, src: 'u', complete: true, width: 0, ready: false },
  ])('$name: ready $ready', ({ decoded, src, complete, width, ready }) => {
    const registry = new DecodedPictureRegistry();
    const img = picture({ complete, width });
    img.setAttribute('src', src);
    registry.register('u', img, decoded);
    expect(registry.isReady('u')).toBe(ready);
  });

  it('is ready while any one element is; unregistering that one ends it', () => {
    const registry = new DecodedPictureRegistry();
    const [a, b] = [picture(), picture()];
    a.setAttribute('src', 'u');
    b.setAttribute('src', 'u');
    registry.register('u', a, false);
    registry.register('u', b, true);
    registry.register('u', a, false);
    expect(registry.isReady('u')).toBe(true);
    registry.unregister('u', b);
    expect(registry.isReady('u')).toBe(false);
    expect(registry.has('u')).toBe(true);
    registry.unregister('u', a);
    expect(registry.has('u')).toBe(false);
  });
});

const flush = async () => {
  for (let n = 0; n < 4; n++) await Promise.resolve();
};

/** The element's load and decoding, then a frame and the task after it. */
async function loadAndAFrame(img: HTMLImageElement) {
  img.onload!(new Event('load'));
  await flush();
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

describe('PicturePreloader', () => {
  it('makes one element per wanted URL, decodes it, and releases those no longer wanted', async () => {
    const registry = new DecodedPictureRegistry();
    const made: HTMLImageElement[] = [];
    const preloader = new PicturePreloader(registry, () => {
      const img = picture();
      img.decode = () => Promise.resolve();
      made.push(img);
      return img;
    });
    preloader.want(['a', 'b']);
    expect(made.map((img) => img.getAttribute('src'))).toEqual(['a']);
    expect(registry.isReady('a')).toBe(false);
    await loadAndAFrame(made[0]);
    expect(registry.isReady('a')).toBe(true);
    expect(made.map((img) => img.getAttribute('src'))).toEqual(['a', 'b']);

    preloader.want(['b', 'c']);
    expect(made[0].getAttribute('src')).toBeNull();
    expect(registry.has('a')).toBe(false);
    expect(preloader.urls()).toEqual(['b', 'c']);
    await loadAndAFrame(made[1]);
    expect(made).toHaveLength(3);

    preloader.releaseAll();
    expect(made.every((img) => img.getAttribute('src') === null)).toBe(true);
    expect(registry.has('b') || registry.has('c')).toBe(false);
  });

  // Each decoding holds the page's main thread: the next waits for a frame after the one before, so that
  // input queued meanwhile is handled in between, and a hold (steps on their way) starts none.
  it.each([
    ['decoded', (img: HTMLImageElement) => img.onload!(new Event('load')), ['a', 'b']],
    ['failed to load', (img: HTMLImageElement) => img.onerror!(new Event('error')), ['a', 'b']],
    ['decoded during a hold', (img: HTMLImageElement, p: PicturePreloader) => (p.hold(), img.onload!(new Event('load'))), ['a']],
  ] as const)('starts the next picture a frame after the one before has %s', async (_how, end, started) => {
    const frames: (() => void)[] = [];
    const frame = vi.spyOn(window, 'requestAnimationFrame').mockImplementation((run) => frames.push(() => run(0)));
    try {
      const made: HTMLImageElement[] = [];
      const preloader = new PicturePreloader(new DecodedPictureRegistry(), () => {
        const img = picture();
        img.decode = () => Promise.resolve();
        made.push(img);
        return img;
      });
      preloader.want(['a', 'b', 'c']);
      end(made[0], preloader);
      await flush();
      // Decoded, but no frame yet: nothing else started.
      expect(made).toHaveLength(1);
      for (const run of frames.splice(0)) run();
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(made.map((img) => img.getAttribute('src'))).toEqual(started);
    } finally {
      frame.mockRestore();
    }
  });

  it('does not mark a picture released before its decoding ended', async () => {
    const registry = new DecodedPictureRegistry();
    let finish: () => void = () => {};
    const img = picture();
    img.decode = () => new Promise<void>((resolve) => (finish = resolve));
    const preloader = new PicturePreloader(registry, () => img);
    preloader.want(['a']);
    img.onload?.(new Event('load'));
    preloader.want([]);
    finish();
    await Promise.resolve();
    await Promise.resolve();
    expect(registry.has('a')).toBe(false);
  });
});
