// Archives that cannot be opened or that change while they are read, in a real browser against the real
// back end: a ZIP whose ZIP64 end record is broken says which archive does not open and why, from its
// tile and from its menu, until another archive opens; a comic rewritten in place while it is read shows
// the new version at the page it was on, in the reader opened on the archive and in the one opened from
// the archive's entry list; and a comic deleted while it is read closes the reader with a notice that
// says so in the page's words; and an archive's entry list whose ZIP is deleted closes back to the gallery
// with that notice too.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { overScannedFolders } from './setups.mjs';
import { bootPhase, itemId, pngBytes, screenshot, writeZip } from './support.mjs';

const BROKEN = 'broken-zip64.zip';
const SERIAL = 'serial.zip';
const SINGLE = 'single.zip';
const LISTED = 'listed.zip';
const ZIP64_REASON = 'Invalid zip archive: Invalid ZIP64 end of central directory record';
const NOTICE = 'アーカイブを開けませんでした: ';
const BROKEN_NOTICE = `${NOTICE}${BROKEN}（${ZIP64_REASON}）`;

let folder;

/**
 * A ZIP that ordinary tools write, whose end record says its entry counts and its directory's offset are in
 * a ZIP64 record (counts 0xFFFF, offset 0xFFFFFFFF), with a ZIP64 end locator put before it that points at
 * the first local header instead of a ZIP64 end record. The counts alone would not need the ZIP64 record (the
 * directory is listed by its records), but without the directory's offset no reader can find it.
 */
function writeBrokenZip64(path) {
  writeZip(path, [['page.png', pngBytes(40, 40, [200, 60, 60])]]);
  const bytes = readFileSync(path);
  const end = bytes.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  bytes.writeUInt16LE(0xffff, end + 8);
  bytes.writeUInt16LE(0xffff, end + 10);
  bytes.writeUInt32LE(0xffffffff, end + 16);
  const locator = Buffer.alloc(20);
  locator.writeUInt32LE(0x07064b50, 0);
  locator.writeBigUInt64LE(0n, 8);
  locator.writeUInt32LE(1, 16);
  writeFileSync(path, Buffer.concat([bytes.subarray(0, end), locator, bytes.subarray(end)]));
}

/** The serial's pages by number, each its own colour, in a version told apart by `shade`. */
function serialPages(numbers, shade) {
  return numbers.map((n) => [`${String(n).padStart(3, '0')}.png`, pngBytes(120, 170, [shade, (n * 40) % 255, 255 - shade])]);
}

const setup = overScannedFolders({
  prefix: 'lorvane-e2e-archive-changes-',
  commands: ['scan_folder', 'open_archive_by_id', 'get_reading_history'],
  fill: (root) => {
    folder = join(root, 'books');
    mkdirSync(folder);
    writeBrokenZip64(join(folder, BROKEN));
    writeZip(join(folder, SERIAL), serialPages([1, 2, 3, 4, 5, 6], 40));
    writeZip(join(folder, SINGLE), serialPages([1], 90));
    writeZip(join(folder, LISTED), serialPages([1, 2, 3], 120));
    writeFileSync(join(folder, 'cover.png'), pngBytes(48, 48, [20, 120, 200]));
    return [folder];
  },
});

const tile = (name) => `[data-tile-id="${itemId(join(folder, name))}"]`;
const notice = (page) => page.locator('[aria-live="polite"] [role="status"]');
const pageField = '[data-testid="comic-page-field"]';

/** A fresh page on the gallery narrowed by a search to the tiles named by `query`. */
async function galleryOf(query, count) {
  const page = await setup.browser.context.newPage();
  await page.goto(setup.serve.url);
  await bootPhase(page, 'ready');
  await page.fill('input[type="search"]', query);
  await page.waitForFunction((text) => document.querySelector('[data-testid="gallery-count"]')?.textContent === text, `${count} 件`);
  return page;
}

async function waitPageField(page, prefix, timeout = 20_000) {
  await page.waitForFunction(
    (expected) => document.querySelector('[data-testid="comic-page-field"]')?.textContent?.startsWith(expected),
    prefix,
    { timeout },
  );
}

/** The entries of the current spread from left to right, once both are drawn; fails on a page that did not load. */
async function drawnEntries(page) {
  await page.waitForFunction(
    () => {
      const pages = document.querySelector('[data-testid="comic-pages"]');
      const pictures = [...pages.querySelectorAll('img')];
      return (
        pages.querySelector('[data-viewer-error]') || (pictures.length > 0 && pictures.every((img) => img.complete && img.naturalWidth > 0))
      );
    },
    null,
  );
  assert.equal(await page.locator('[data-testid="comic-pages"] [data-viewer-error]').count(), 0, 'every page of the spread loads');
  const sides = await page.$$eval('[data-testid="comic-pages"] img', (images) =>
    images.map((img) => ({
      entry: new URL(img.src).searchParams.get('entry'),
      left: img.getBoundingClientRect().left,
    })),
  );
  return sides.sort((a, b) => a.left - b.left).map((side) => side.entry);
}

describe('an archive that cannot be opened', () => {
  it('says which and why, from its tile and from its menu, leaves the gallery as it was, and the next archive takes the notice away', async (t) => {
    if (setup.missing) return t.skip(setup.missing);
    const page = await galleryOf('broken', 1);
    await page.click(tile(BROKEN));
    await notice(page).filter({ hasText: NOTICE }).waitFor();
    assert.equal(await notice(page).textContent(), BROKEN_NOTICE);
    await page.getByRole('toolbar', { name: 'アーカイブ' }).waitFor({ state: 'detached' });
    assert.equal(await page.inputValue('input[type="search"]'), 'broken', 'the gallery is back with its search');
    // The gallery's list comes back as the archive view leaves: its tile is drawn again once the grid lays it out.
    await page.locator(tile(BROKEN)).waitFor();
    assert.equal(await page.locator(tile(BROKEN)).count(), 1);
    await screenshot(page, 'archive-broken-notice');
    // Another archive opened at once: the notice does not stay over its entry list.
    await page.fill('input[type="search"]', SINGLE.replace('.zip', ''));
    await page.locator(tile(SINGLE)).waitFor();
    assert.equal(await notice(page).textContent(), BROKEN_NOTICE, 'the notice is still on show as the other archive opens');
    await page.click(tile(SINGLE));
    await page.getByRole('toolbar', { name: 'アーカイブ' }).waitFor();
    assert.equal(await notice(page).count(), 0);
    await page.close();

    // Opened as a comic from the tile's menu: no reader, the same notice.
    const other = await galleryOf('broken', 1);
    await other.click(tile(BROKEN), { button: 'right' });
    await other.click('[data-testid="tile-context-menu"] >> text=コミックモードで開く');
    await notice(other).filter({ hasText: NOTICE }).waitFor();
    assert.equal(await notice(other).textContent(), BROKEN_NOTICE);
    assert.equal(await other.locator('[data-testid="comic-reader"]').count(), 0);
    await other.close();
  });
});

describe('an archive rewritten while it is read', () => {
  it('reopens at its page in either reader, and a deleted one closes the reader with a notice', async (t) => {
    if (setup.missing) return t.skip(setup.missing);
    const page = await galleryOf('serial', 1);

    // The reader opened on the archive from its menu: pages 1 to 6, read right to left to 5 and 6.
    await page.click(tile(SERIAL), { button: 'right' });
    await page.click('[data-testid="tile-context-menu"] >> text=コミックモードで開く');
    await waitPageField(page, 'P. 2 - 1 / 6');
    // Pressed as soon as the reader shows its first spread: the key is its own from then on.
    await page.keyboard.press('End');
    await waitPageField(page, 'P. 6 - 5 / 6');
    assert.deepEqual(await drawnEntries(page), ['006.png', '005.png']);

    // Page 2 goes and 7 and 8 come: page 5 is now the fourth, paired with page 4.
    writeZip(join(folder, SERIAL), serialPages([1, 3, 4, 5, 6, 7, 8], 160));
    await waitPageField(page, 'P. 4 - 3 / 7');
    assert.deepEqual(await drawnEntries(page), ['005.png', '004.png']);
    await screenshot(page, 'archive-rewritten-reader');
    await page.keyboard.press('q');
    await page.waitForSelector('[data-testid="comic-reader"]', {
      state: 'detached',
    });

    // The reader over the archive's entry list: its list is the gallery's, read again with it.
    await page.click(tile(SERIAL));
    await page.getByRole('toolbar', { name: 'アーカイブ' }).waitFor();
    await page.click('button[title="このアーカイブをコミックモードで開く (見開き・全画面)"]');
    // It may resume where the first reader left off: Home starts from the first spread either way.
    await waitPageField(page, 'P. ');
    await page.keyboard.press('Home');
    await waitPageField(page, 'P. 2 - 1 / 7');
    await page.keyboard.press('ArrowLeft');
    await waitPageField(page, 'P. 4 - 3 / 7');
    assert.deepEqual(await drawnEntries(page), ['005.png', '004.png']);
    // Page 1 goes: page 4 is now the third.
    writeZip(join(folder, SERIAL), serialPages([2, 3, 4, 5, 6], 250));
    await waitPageField(page, 'P. 4 - 3 / 5');
    assert.deepEqual(await drawnEntries(page), ['005.png', '004.png']);

    // Gone: the reader closes, and the notice says so in the page's words, with no id of the catalog's.
    rmSync(join(folder, SERIAL));
    await page.waitForSelector('[data-testid="comic-reader"]', {
      state: 'detached',
    });
    await notice(page).waitFor();
    assert.equal(await notice(page).textContent(), `アーカイブが移動または削除されました: ${SERIAL}`);
    await page.close();
  });
});

describe("an archive's entry list whose ZIP is deleted", () => {
  it('closes back to the gallery with a notice that says so', async (t) => {
    if (setup.missing) return t.skip(setup.missing);
    const page = await galleryOf('listed', 1);
    await page.click(tile(LISTED));
    const bar = page.getByRole('toolbar', { name: 'アーカイブ' });
    await bar.waitFor();
    await page.locator('[data-tile-id]').first().waitFor();
    rmSync(join(folder, LISTED));
    const deleted = Date.now();
    await bar.waitFor({ state: 'detached' });
    await notice(page).waitFor();
    assert.equal(await notice(page).textContent(), `アーカイブが移動または削除されました: ${LISTED}`);
    // The watcher's debounce and the batch, then one reading of the archive.
    assert.ok(Date.now() - deleted < 5_000, `closed ${Date.now() - deleted} ms after the deletion`);
    assert.equal(await page.inputValue('input[type="search"]'), 'listed', 'the gallery is back with its search');
    await page.close();
  });
});
