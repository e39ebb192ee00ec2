// A folder whose name holds a back-slash in a real browser against the real back end: "/" alone separates
// folders, so "a\b" lies beside "a", not inside it. Removing "a" takes its own tiles out of the open
// gallery at once and leaves those of "a\b" shown throughout, as the catalog keeps them after a reload.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { overScannedFolders } from './setups.mjs';
import { itemId, openBootedPage, pngBytes } from './support.mjs';

let plain;
let slashed;

const setup = overScannedFolders({
  prefix: 'lorvane-e2e-folder-paths-',
  commands: ['get_catalog_window', 'scan_folder', 'remove_watched_folder'],
  fill: (root) => {
    plain = join(root, 'a');
    slashed = join(root, 'a\\b');
    mkdirSync(join(plain, 'sub'), { recursive: true });
    mkdirSync(slashed);
    writeFileSync(join(plain, 'one.png'), pngBytes(32, 24, [200, 60, 60]));
    writeFileSync(join(plain, 'sub', 'three.png'), pngBytes(32, 24, [60, 200, 60]));
    writeFileSync(join(slashed, 'two.png'), pngBytes(32, 24, [60, 60, 200]));
    return [plain, slashed];
  },
});

const tileIds = (page) => page.$$eval('[data-tile-id]', (tiles) => tiles.map((t) => t.getAttribute('data-tile-id')).sort());

async function tilesAre(page, ids) {
  const wanted = [...ids].sort();
  await page
    .waitForFunction((w) => [...document.querySelectorAll('[data-tile-id]')].map((t) => t.getAttribute('data-tile-id')).sort().join() === w.join(), wanted)
    .catch(async () => assert.deepEqual(await tileIds(page), wanted));
}

describe('a folder named with a back-slash', () => {
  it('stays shown while the folder its name begins with is removed, as after a reload', async (t) => {
    if (setup.missing) return t.skip(setup.missing);
    const one = itemId(join(plain, 'one.png'));
    const three = itemId(join(plain, 'sub', 'three.png'));
    const two = itemId(join(slashed, 'two.png'));
    const page = await openBootedPage(setup.browser, setup.serve.url, '[data-filter-panel]');
    await tilesAre(page, [one, two, three]);
    // Whether the tile of "a\b" was ever missing from the page after this point.
    await page.evaluate((id) => {
      window.slashedTileGone = false;
      new MutationObserver(() => {
        if (!document.querySelector(`[data-tile-id="${id}"]`)) window.slashedTileGone = true;
      }).observe(document.body, { subtree: true, childList: true });
    }, two);
    await page.hover(`[data-folder-row="${plain}"]`);
    await page.click(`[data-folder-row="${plain}"] button[title="メディアフォルダから解除"]`);
    await page.locator(`[data-folder-row="${plain}"]`).waitFor({ state: 'detached' });
    await tilesAre(page, [two]);
    assert.equal(await page.evaluate(() => window.slashedTileGone), false, 'the tile of a\\b left the page');
    await page.reload();
    await page.waitForSelector('[data-tile-id]');
    await tilesAre(page, [two]);
    await page.close();
  });
});
