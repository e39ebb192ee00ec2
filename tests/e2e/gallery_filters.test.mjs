// The sidebar's filters in a real browser against the real back end: media types, extensions with their
// catalog counts, favourites and the two metadata flags set from the sidebar and cleared by the chips; and
// inside an archive, the extension list of its entries, whose choice the archive keeps for its next opening.
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { assertEventually, bootPhase, buildDir, eventually, itemId, launchBrowser, missingCommand, pngBytes, querySql, scanServedFolder, screenshot, startServe, tempDir, writeZip } from './support.mjs';

const BUILD = buildDir();

const parameters = (prompt) => `${prompt}\nNegative prompt: blurry\nSteps: 20, Sampler: Euler a, CFG scale: 7, Seed: 42, Size: 64x48, Model: testmodel`;
const ZIP = 'book.zip';

let browser;
let serve;
let root;
let folder;
let missing = null;
const id = (name) => itemId(join(folder, name));

before(async () => {
  browser = await launchBrowser();
  serve = await startServe(BUILD);
  missing = await missingCommand(serve, ['get_catalog_window', 'get_extension_counts', 'open_archive_by_id', 'get_reading_history']);
  root = tempDir('lorvane-e2e-filters-');
  folder = join(root, 'library');
  mkdirSync(folder);
  writeFileSync(join(folder, 'meta-1.png'), pngBytes(64, 48, [200, 60, 60], { parameters: parameters('a red fox') }));
  writeFileSync(join(folder, 'meta-2.png'), pngBytes(64, 48, [60, 200, 60], { parameters: parameters('a green hill') }));
  writeFileSync(join(folder, 'plain.png'), pngBytes(64, 48, [60, 60, 200]));
  writeFileSync(join(folder, 'note.txt'), 'a short note\n');
  writeZip(join(folder, ZIP), [
    ['p1.png', pngBytes(40, 60, [220, 220, 40])],
    ['p2.png', pngBytes(40, 60, [40, 220, 220])],
    ['readme.txt', Buffer.from('read me\n')],
  ]);
  if (missing) return;
  await scanServedFolder(serve, folder);
  await assertEventually(() => Number(querySql(serve.catalog, 'SELECT COUNT(*) FROM items WHERE has_metadata = 3;')[0][0]) === 2, 30_000);
});

after(async () => {
  await browser?.close();
  await serve?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

async function openGallery() {
  const page = await browser.context.newPage();
  await page.goto(serve.url);
  await bootPhase(page, 'ready');
  await page.locator('[data-filter-panel]').waitFor();
  return page;
}

/** Waits until the grid shows exactly these tiles, in any order. */
async function waitForTiles(page, ids) {
  const expected = [...ids].sort().join(' ');
  await page
    .waitForFunction((want) => [...document.querySelectorAll('[data-tile-id]')].map((t) => t.getAttribute('data-tile-id')).sort().join(' ') === want, expected)
    .catch(async (error) => {
      const shown = await page.$$eval('[data-tile-id]', (tiles) => tiles.map((t) => t.getAttribute('data-tile-id')));
      throw new Error(`the grid shows ${shown.length} tiles, not ${ids.length}`, { cause: error });
    });
}

const filterButton = (page, label) => page.locator('[data-filter-panel] button', { hasText: label }).first();
const chips = (page) => page.locator('[data-testid="filter-chips"] [data-chip]').evaluateAll((all) => all.map((c) => c.getAttribute('data-chip')));
const removeChip = (page, label) => page.click(`[data-testid="filter-chips"] [data-chip="${label}"] button`);
const extensionRows = (page) => page.locator('[data-filter-panel] [data-extension]').allTextContents();

describe('the sidebar’s filters', () => {
  it('narrow the catalog by media type, extension, favourites and metadata, the two metadata flags one at a time', async (t) => {
    if (missing) return t.skip(missing);
    const everything = ['meta-1.png', 'meta-2.png', 'plain.png', 'note.txt', ZIP].map(id);
    const page = await openGallery();
    await waitForTiles(page, everything);
    await page.waitForFunction(() => document.querySelectorAll('[data-filter-panel] [data-extension]').length === 3);
    assert.deepEqual((await extensionRows(page)).sort(), ['.png3', '.txt1', '.zip1']);
    assert.equal((await extensionRows(page))[0], '.png3');
    await screenshot(page, 'sidebar-filters');

    await filterButton(page, 'テキスト').click();
    await waitForTiles(page, [id('note.txt')]);
    assert.deepEqual(await chips(page), ['テキスト']);
    assert.equal(await page.textContent('[data-testid="gallery-title"]'), 'テキスト');
    await removeChip(page, 'テキスト');
    await waitForTiles(page, everything);
    assert.equal(await filterButton(page, 'テキスト').getAttribute('aria-pressed'), 'false');

    await page.click('[data-filter-panel] [data-extension="png"]');
    await waitForTiles(page, ['meta-1.png', 'meta-2.png', 'plain.png'].map(id));
    await filterButton(page, 'メタデータあり').click();
    await waitForTiles(page, ['meta-1.png', 'meta-2.png'].map(id));
    await filterButton(page, 'メタデータなし').click();
    await waitForTiles(page, [id('plain.png')]);
    assert.equal(await filterButton(page, 'メタデータあり').getAttribute('aria-pressed'), 'false');
    assert.deepEqual(await chips(page), ['.png', 'メタデータなし']);
    await removeChip(page, 'メタデータなし');
    await filterButton(page, 'お気に入り').click();
    await page.getByText('該当するメディアが見つかりませんでした').waitFor();
    assert.deepEqual(await chips(page), ['.png', 'お気に入り']);

    await page.click('text=条件をクリア');
    await waitForTiles(page, everything);
    const pressed = await page.locator('[data-filter-panel] button[aria-pressed="true"]').count();
    assert.equal(pressed, 0);
    // The next check's page starts from the saved settings: the cleared ones, once the save has landed.
    await eventually(async () => {
      const saved = JSON.parse((await serve.call('get_app_settings')).text);
      assert.ok(!saved.only_favorites && !saved.selected_extensions?.length && !saved.only_without_metadata, JSON.stringify(saved));
    });
    await page.close();
  });

  it('offer an archive’s own extensions inside it, and the archive keeps the choice for its next opening', async (t) => {
    if (missing) return t.skip(missing);
    const page = await openGallery();
    await page.click(`[data-tile-id="${id(ZIP)}"]`);
    await page.locator('button[title="アーカイブを閉じて戻る (Esc)"]').waitFor();
    await page.waitForFunction(() => document.querySelectorAll('[data-tile-id]').length === 3);
    await page.waitForFunction(() => document.querySelectorAll('[data-filter-panel] [data-extension]').length === 2);
    assert.deepEqual(await extensionRows(page), ['.png2', '.txt1']);

    await page.click('[data-filter-panel] [data-extension="txt"]');
    await page.waitForFunction(() => document.querySelectorAll('[data-tile-id]').length === 1);
    assert.deepEqual(await chips(page), ['.txt']);
    await screenshot(page, 'sidebar-filters-archive');

    // Back in the gallery the catalog's list and the gallery's own (empty) choice return.
    await page.click('button[title="アーカイブを閉じて戻る (Esc)"]');
    await waitForTiles(page, ['meta-1.png', 'meta-2.png', 'plain.png', 'note.txt', ZIP].map(id));
    await page.waitForFunction(() => document.querySelectorAll('[data-filter-panel] [data-extension]').length === 3);
    assert.equal(await page.locator('[data-testid="filter-chips"]').count(), 0);
    const history = JSON.parse((await serve.call('get_reading_history', { archivePath: join(folder, ZIP) })).text);
    assert.deepEqual(history?.filter_extensions, ['txt']);

    await page.click(`[data-tile-id="${id(ZIP)}"]`);
    await page.locator('button[title="アーカイブを閉じて戻る (Esc)"]').waitFor();
    await page.waitForFunction(() => document.querySelectorAll('[data-tile-id]').length === 1);
    assert.equal(await page.getAttribute('[data-filter-panel] [data-extension="txt"]', 'aria-pressed'), 'true');
    await page.click('button[title="アーカイブを閉じて戻る (Esc)"]');
    await page.close();
  });
});
