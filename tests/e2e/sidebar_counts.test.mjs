// The sidebar's counts following the catalog in a real browser against the real back end, without a
// reload: the extension counts and the folder tree's counts after files are copied in and deleted on disk
// (the watcher's batches), after a media folder is removed, and after a picture goes to the recycle bin.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, unlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { overScannedFolders } from './setups.mjs';
import { itemId, openBootedPage, pngBytes, screenshot } from './support.mjs';

let library;
let sub;
let other;

const picture = (n) => pngBytes(24, 16, [(n * 40) % 256, 120, 200]);

const setup = overScannedFolders({
  prefix: 'lorvane-e2e-counts-',
  commands: ['get_catalog_window', 'scan_folder', 'get_extension_counts', 'get_subfolders'],
  fill: (root) => {
    // The recycle bin of this test's files is a folder of its own, not the user's.
    process.env.XDG_DATA_HOME = join(root, 'data-home');
    mkdirSync(process.env.XDG_DATA_HOME);
    library = join(root, 'library');
    sub = join(library, 'sub');
    other = join(root, 'other');
    mkdirSync(sub, { recursive: true });
    mkdirSync(other);
    for (let n = 0; n < 4; n++) writeFileSync(join(sub, `s${n}.png`), picture(n));
    for (let n = 0; n < 2; n++) writeFileSync(join(other, `o${n}.png`), picture(10 + n));
    return [library, other];
  },
});

const openGallery = () => openBootedPage(setup.browser, setup.serve.url, '[data-filter-panel]');

/** Waits until the sidebar's ".png" row shows `count` (10 s, the watcher's seconds included). */
async function pngCount(page, count) {
  const row = () => page.evaluate(() => document.querySelector('[data-extension="png"]')?.textContent ?? null);
  await page.waitForFunction((text) => document.querySelector('[data-extension="png"]')?.textContent === text, `.png${count}`).catch(async (error) => {
    throw new Error(`the .png row shows ${await row()}, not ${count}`, { cause: error });
  });
}

/** Waits until the folder tree's row of `path` shows `count`. */
async function subfolderCount(page, path, count) {
  await page.waitForFunction(
    ([path, count]) => document.querySelector(`[data-subfolder-row] button[title="${CSS.escape(path)}"] span:last-child`)?.textContent === String(count),
    [path, count],
  );
}

describe('the sidebar’s counts', () => {
  it('follow files copied in and deleted on disk: the extension counts and the folder tree', async (t) => {
    if (setup.missing) return t.skip(setup.missing);
    const page = await openGallery();
    await pngCount(page, 6);
    await page.click(`[data-folder-row="${library}"] button[title="サブフォルダを展開"]`);
    await subfolderCount(page, sub, 4);
    for (let n = 4; n < 7; n++) writeFileSync(join(sub, `s${n}.png`), picture(n));
    await pngCount(page, 9);
    await subfolderCount(page, sub, 7);
    await screenshot(page, 'sidebar-counts-after-copy');
    for (const n of [0, 1]) unlinkSync(join(sub, `s${n}.png`));
    await pngCount(page, 7);
    await subfolderCount(page, sub, 5);
    await page.close();
  });

  it('follow a picture sent to the recycle bin and a media folder removed', async (t) => {
    if (setup.missing) return t.skip(setup.missing);
    const page = await openGallery();
    // A page opened afresh asks for the counts as the catalog holds them now.
    await page.waitForSelector('[data-extension="png"]');
    const start = Number((await page.textContent('[data-extension="png"]')).slice('.png'.length));
    await page.click(`[data-tile-id="${itemId(join(sub, 's2.png'))}"]`, { button: 'right' });
    await page.locator('[data-testid="tile-context-menu"]').getByRole('menuitem', { name: '削除' }).click();
    await pngCount(page, start - 1);
    assert.equal(existsSync(join(sub, 's2.png')), false, 'the picture is in the recycle bin');
    // The other folder's two pictures leave the catalog with it.
    await page.hover(`[data-folder-row="${other}"]`);
    await page.click(`[data-folder-row="${other}"] button[title="メディアフォルダから解除"]`);
    await page.locator(`[data-folder-row="${other}"]`).waitFor({ state: 'detached' });
    await pngCount(page, start - 3);
    await page.close();
  });
});
