// Test helpers shared by the page's suites.

/** A promise the test settles when it chooses. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/**
 * Makes `new Image()` answer plain elements and records them (jsdom loads no pictures: a test fires their
 * loads itself); undone by `vi.unstubAllGlobals()`.
 */
export function recordedImages(stubGlobal: (name: string, value: unknown) => void): HTMLImageElement[] {
  const made: HTMLImageElement[] = [];
  stubGlobal('Image', function () {
    const img = document.createElement('img');
    made.push(img);
    return img;
  });
  return made;
}
