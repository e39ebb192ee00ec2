// The decoded-picture registry and the preloader: when a URL counts as ready, and how preloaded pictures
// come and go.
import { describe, expect, it } from 'vitest';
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
    expect(made.map((img) => img.getAttribute('src'))).toEqual(['a', 'b']);
    expect(registry.isReady('a')).toBe(false);
    made[0].onload!(new Event('load'));
    await Promise.resolve();
    await Promise.resolve();
    expect(registry.isReady('a')).toBe(true);

    preloader.want(['b', 'c']);
    expect(made).toHaveLength(3);
    expect(made[0].getAttribute('src')).toBeNull();
    expect(registry.has('a')).toBe(false);
    expect(preloader.urls()).toEqual(['b', 'c']);

    preloader.releaseAll();
    expect(made.every((img) => img.getAttribute('src') === null)).toBe(true);
    expect(registry.has('b') || registry.has('c')).toBe(false);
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
