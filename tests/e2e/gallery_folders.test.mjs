// The gallery over two scanned folders in a real browser against the real back end: a media folder chosen
// in the sidebar filters the tiles and is kept in the saved settings; a file copied into a folder on disk
// shows up in the open page.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { overScannedFolders } from './setups.mjs';
import { HANG_GUARD_MS, bootPhase, itemId, pngBytes, screenshot } from './support.mjs';

let first;
let second;

const FIRST = [['red.png', [230, 60, 60]], ['green.png', [60, 200, 90]], ['blue.png', [60, 90, 230]]];
const SECOND = [['cyan.png', [60, 200, 210]], ['violet.png', [170, 80, 220]]];

const idsIn = (folder, pictures) => pictures.map(([name]) => itemId(join(folder, name))).sort();

const setup = overScannedFolders({
  prefix: 'lorvane-e2e-folders-',
  commands: ['get_catalog_window', 'scan_folder'],
  fill: (root) => {
    first = join(root, 'first');
    second = join(root, 'second');
    for (const [folder, pictures] of [[first, FIRST], [second, SECOND]]) {
      mkdirSync(folder);
      for (const [name, colour] of pictures) writeFileSync(join(folder, name), pngBytes(40, 30, colour));
    }
    return [first, second];
  },
});

/** Waits until the grid shows exactly these item ids. */
async function tilesAre(page, ids) {
  try {
    await page.waitForFunction(
      (wanted) => [...document.querySelectorAll('[data-tile-id]')].map((t) => t.getAttribute('data-tile-id')).sort().join() === wanted.join(),
      ids,
    );
  } catch {
    const shown = await page.$$eval('[data-tile-id]', (tiles) => tiles.map((t) => t.getAttribute('data-tile-id')).sort());
    assert.deepEqual(shown, ids);
  }
}

async function savedFolder() {
  const answer = await setup.serve.call('get_app_settings');
  return JSON.parse(answer.text).selected_folder ?? null;
}

async function waitForSavedFolder(expected) {
  const deadline = Date.now() + HANG_GUARD_MS;
  while ((await savedFolder()) !== expected && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  assert.equal(await savedFolder(), expected);
}

const all = () => [...idsIn(first, FIRST), ...idsIn(second, SECOND)].sort();

/** A new page at the whole gallery of both folders, or null when the test is skipped. */
async function openGallery(t) {
  if (setup.missing) {
    t.skip(setup.missing);
    return null;
  }
  const page = await setup.browser.context.newPage();
  await page.goto(setup.serve.url);
  await bootPhase(page, 'ready');
  await tilesAre(page, all());
  return page;
}

describe('the gallery over two folders', () => {
  it('shows only the items of the folder chosen in the sidebar, keeps the choice after a reload, and everything again when it is chosen again', async (t) => {
    const page = await openGallery(t);
    if (!page) return;
    assert.equal(await page.textContent('[data-testid="gallery-title"]'), 'ギャラリー');

    const row = () => page.locator(`[data-folder-row="${second}"] button[title="${second}"]`);
    await row().click();
    await tilesAre(page, idsIn(second, SECOND));
    assert.equal(await row().getAttribute('aria-pressed'), 'true');
    assert.equal(await page.textContent('[data-testid="gallery-title"]'), 'second');
    await waitForSavedFolder(second);
    await screenshot(page, 'gallery-folder-selected');

    await page.reload();
    await bootPhase(page, 'ready');
    await tilesAre(page, idsIn(second, SECOND));
    assert.equal(await row().getAttribute('aria-pressed'), 'true');

    await row().click();
    await tilesAre(page, all());
    assert.equal(await row().getAttribute('aria-pressed'), 'false');
    assert.equal(await page.textContent('[data-testid="gallery-title"]'), 'ギャラリー');
    await waitForSavedFolder(null);
    await page.close();
  });

  it('shows a file copied into a folder on disk in the open page, without a reload', async (t) => {
    const page = await openGallery(t);
    if (!page) return;
    const before = all();
    let reloaded = false;
    page.on('framenavigated', (frame) => {
      if (frame === page.mainFrame()) reloaded = true;
    });
    const original = join(setup.root, 'orange.png');
    writeFileSync(original, pngBytes(50, 50, [240, 150, 40]));
    const copied = join(first, 'orange.png');
    copyFileSync(original, copied);
    // The watcher's debounce and stability checks, then the batch and the gallery's coalesced refresh.
    await tilesAre(page, [...before, itemId(copied)].sort());
    await page.waitForFunction(
      (id) => {
        const img = document.querySelector(`[data-tile-id="${id}"] img`);
        return img !== null && img.complete && img.naturalWidth === 50;
      },
      itemId(copied),
    );
    assert.equal(reloaded, false);
    await screenshot(page, 'gallery-file-copied-in');
    await page.close();
  });
});
