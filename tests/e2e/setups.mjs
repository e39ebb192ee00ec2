// The set-ups several browser test files share: the back end and a browser over folders scanned into a
// fresh catalog, or over a generated catalog larger than one window. Each registers its start before the
// file's tests and its end after them; a start that fails ends what it had started.
import { rmSync } from 'node:fs';
import { after, before } from 'node:test';
import { serveScaleCatalog } from '../../bench/scale_catalog.mjs';
import { buildDir, launchBrowser, missingCommand, openBootedPage, scanServedFolder, startServe, tempDir } from './support.mjs';

/** Ends each part in turn, every one of them even when an earlier one fails; the first failure is thrown. */
async function stopAll(stops) {
  let failure = null;
  for (const stop of stops) {
    try {
      await stop();
    } catch (error) {
      failure ??= error;
    }
  }
  if (failure) throw failure;
}

/**
 * Registers the start and the end of `setup.start()` around the file's tests, filling `setup` with what it
 * answers; its parts are ended, last started first, after the tests or as soon as a start fails.
 */
function aroundTests(start) {
  const setup = {};
  const stops = [];
  before(async () => {
    try {
      Object.assign(setup, await start((stop) => stops.unshift(stop)));
    } catch (error) {
      await stopAll(stops.splice(0)).catch(() => undefined);
      throw error;
    }
  });
  after(() => stopAll(stops.splice(0)));
  return setup;
}

/**
 * `lorvane-headless serve` and a browser over folders of files, for the file's tests: `fill(root)` fills a
 * fresh temporary folder and answers the folders to scan. It runs before the server starts: writing many
 * files holds up this process's event loop, long enough on a busy machine for the server to close a kept
 * connection unnoticed, which the next call would then be sent on. The folders are scanned unless the back
 * end lacks one of `commands`, which `missing` then names. The answer holds `root`, `serve`, `browser`
 * and `missing` once the tests run; the folder is removed after them.
 */
export function overScannedFolders({ prefix, commands, fill }) {
  return aroundTests(async (onStop) => {
    const root = tempDir(prefix);
    onStop(() => rmSync(root, { recursive: true, force: true }));
    const folders = await fill(root);
    const serve = await startServe(buildDir());
    onStop(() => serve.stop());
    const browser = await launchBrowser();
    onStop(() => browser.close());
    const missing = await missingCommand(serve, commands);
    if (!missing) for (const folder of folders) await scanServedFolder(serve, folder);
    return { root, serve, browser, missing };
  });
}

/**
 * `lorvane-headless serve` over a generated catalog of `items` pictures and a browser, for the file's
 * tests: item n is set{n / 1000}/p{n % 1000}.png, the newest first, so the date order is the item order.
 * `openGallery()` opens a page on the gallery once it shows tiles and counts every item.
 */
export function overScaleCatalog(items) {
  const count = `${items.toLocaleString('en-US')} 件`;
  const setup = aroundTests(async (onStop) => {
    const catalog = await serveScaleCatalog(buildDir(), items);
    onStop(() => catalog.stop());
    const browser = await launchBrowser();
    onStop(() => browser.close());
    return { serve: catalog.serve, browser };
  });
  setup.openGallery = async () => {
    const page = await openBootedPage(setup.browser, setup.serve.url, '[data-tile-id]');
    await page.waitForFunction((text) => document.querySelector('[data-testid="gallery-count"]')?.textContent === text, count);
    return page;
  };
  return setup;
}
