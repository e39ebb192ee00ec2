// The gallery in a real browser against the real back end: a scanned folder's pictures in their tiles.
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { assertEventually, bootPhase, buildDir, launchBrowser, missingCommand, pngBytes, scanServedFolder, screenshot, startServe, tempDir } from './support.mjs';

const BUILD = buildDir();

const PICTURES = [
  ['red.png', 64, 48, [230, 60, 60]],
  ['green.png', 48, 64, [60, 200, 90]],
  ['blue.png', 80, 40, [60, 90, 230]],
  ['yellow.png', 40, 40, [230, 210, 60]],
  ['violet.png', 60, 90, [170, 80, 220]],
  ['cyan.png', 90, 60, [60, 200, 210]],
];

let serve;
let browser;
let folder;
// The catalog window and the folder scan arrive with the gallery and folder back ends.
let missing = null;

before(async () => {
  serve = await startServe(BUILD);
  browser = await launchBrowser();
  missing = await missingCommand(serve, ['get_catalog_window', 'scan_folder']);
  folder = join(tempDir('lorvane-e2e-gallery-'), 'ピクチャ');
  mkdirSync(folder);
  for (const [name, width, height, colour] of PICTURES) writeFileSync(join(folder, name), pngBytes(width, height, colour));
  if (!missing) await scanServedFolder(serve, folder);
});

after(async () => {
  await browser?.close();
  await serve?.stop();
  if (folder) rmSync(join(folder, '..'), { recursive: true, force: true });
});

describe('the gallery', () => {
  it('shows the pictures of a scanned folder in its tiles', async (t) => {
    if (missing) {
      t.skip(missing);
      return;
    }
    const page = await browser.context.newPage();
    const posts = [];
    page.on('request', (request) => {
      if (request.method() === 'POST') posts.push(decodeURIComponent(new URL(request.url()).pathname.slice(5)));
    });
    await page.goto(serve.url);
    await bootPhase(page, 'ready');
    await page.waitForFunction(
      (count) => {
        const pictures = [...document.querySelectorAll('[data-tile-id] img')];
        return pictures.length === count && pictures.every((img) => img.complete && img.naturalWidth > 0);
      },
      PICTURES.length,
    );
    const tiles = await page.$$eval('[data-tile-id]', (elements) =>
      elements.map((tile) => ({ id: tile.getAttribute('data-tile-id'), src: tile.querySelector('img').getAttribute('src') })),
    );
    assert.equal(tiles.length, PICTURES.length);
    for (const { id, src } of tiles) assert.match(src, new RegExp(`lor-asset/\\?id=${id}&m=\\d+$`));
    const sizes = await page.$$eval('[data-tile-id] img', (images) => images.map((img) => `${img.naturalWidth}x${img.naturalHeight}`).sort());
    assert.deepEqual(sizes, PICTURES.map(([, w, h]) => `${w}x${h}`).sort());
    // The start-up calls wait for the first window; the tiles on screen ask for their details.
    assert.ok(posts.indexOf('get_catalog_window') < posts.indexOf('start_background_workers'), posts.join(' '));
    await assertEventually(() => posts.includes('get_items_by_ids'));
    await screenshot(page, 'gallery-tiles');
    await page.close();
  });

  it('retries a failing picture with retry 1 and 2 in its URL, then shows the error card', async (t) => {
    if (missing) {
      t.skip(missing);
      return;
    }
    const page = await browser.context.newPage();
    const asked = [];
    let failing = null;
    await page.route('**/lor-asset/**', async (route) => {
      const url = new URL(route.request().url());
      failing ??= url.searchParams.get('id');
      if (url.searchParams.get('id') !== failing) return route.continue();
      asked.push(url.search);
      return route.fulfill({ status: 503, contentType: 'text/plain; charset=utf-8', body: 'busy' });
    });
    await page.goto(serve.url);
    await bootPhase(page, 'ready');
    await assertEventually(() => failing !== null, 10_000);
    await page.locator(`[data-tile-id="${failing}"] [data-card]`).waitFor();
    assert.deepEqual(
      asked.map((search) => new URLSearchParams(search).get('retry')),
      [null, '1', '2'],
    );
    assert.equal(await page.locator(`[data-tile-id="${failing}"] img`).count(), 0);
    await screenshot(page, 'gallery-error-card');
    await page.close();
  });

  it('shows a picture larger than 2048 × 2048 from a small copy made beside the page', async (t) => {
    if (missing) {
      t.skip(missing);
      return;
    }
    const large = join(folder, '..', 'upscales');
    mkdirSync(large);
    writeFileSync(join(large, 'upscale.png'), pngBytes(2304, 2304, [200, 120, 40]));
    await scanServedFolder(serve, large);
    const page = await browser.context.newPage();
    await page.goto(serve.url);
    await bootPhase(page, 'ready');
    await page.fill('input[type="search"]', 'upscale');
    await page.waitForFunction(
      () => {
        const pictures = [...document.querySelectorAll('[data-tile-id] img')];
        return pictures.length === 1 && pictures[0].complete && pictures[0].naturalWidth > 0;
      },
      null,
      { timeout: 15_000 },
    );
    const shown = await page.$eval('[data-tile-id] img', (img) => ({
      src: img.getAttribute('src').slice(0, 5),
      size: `${img.naturalWidth}x${img.naturalHeight}`,
      decoding: img.getAttribute('decoding'),
    }));
    assert.deepEqual(shown, { src: 'blob:', size: '768x768', decoding: 'sync' });
    await page.close();
  });
});
