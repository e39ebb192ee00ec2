// The gallery's menus and layers with the keyboard and the mouse in a real browser against the real back
// end, over a catalog of 2,500 pictures (more than one window): the tile menu through a jump on the rail
// and its closing click, Escape on the settings page, tiles taken and opened from the keyboard, and the
// viewer and the comic reader holding Tab inside themselves.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { overScaleCatalog } from './setups.mjs';
import { screenshot } from './support.mjs';

const ITEMS = 2500;

const { openGallery } = overScaleCatalog(ITEMS);

const menu = (page) => page.locator('[data-testid="tile-context-menu"]');

/** The id of the tile under a point of the grid, given as fractions of its box. */
function tileAt(page, fx, fy) {
  return page.evaluate(
    ([fx, fy]) => {
      const grid = document.querySelector('[data-testid="gallery-grid"]').getBoundingClientRect();
      return document.elementFromPoint(grid.left + grid.width * fx, grid.top + grid.height * fy)?.closest('[data-tile-id]')?.getAttribute('data-tile-id') ?? null;
    },
    [fx, fy],
  );
}

/** Lets the page draw twice: what a scroll or a render of the last step would do has been done by then. */
function twoFrames(page) {
  return page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))));
}

/** Where the focus is: the tile's id, "viewer" or "reader" for an element inside those, else the tag. */
function focusedPlace(page) {
  return page.evaluate(() => {
    const element = document.activeElement;
    if (element?.closest('[data-viewer]')) return 'viewer';
    if (element?.closest('[data-testid="comic-reader"]')) return 'reader';
    return element?.getAttribute('data-tile-id') ?? element?.tagName ?? null;
  });
}

/** Presses Tab (Shift+Tab with `back`) `times` times and answers where the focus was after each press. */
async function tabAround(page, times, back = false) {
  const places = [];
  for (let n = 0; n < times; n++) {
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    places.push(await focusedPlace(page));
  }
  return places;
}

describe('the tile menu', () => {
  it('opens after a jump on the rail, and stays open while the jump lands under it', async () => {
    const page = await openGallery();
    // The jump's window is held back until the menu is open, so that its landing scrolls the grid under it.
    let held = null;
    let arrived;
    const jumpAsked = new Promise((resolve) => (arrived = resolve));
    await page.route('**/ipc/get_catalog_window', (route) => {
      if (held !== null) return route.continue();
      held = route;
      arrived();
      return undefined;
    });
    const rail = await page.locator('[data-testid="timeline-rail"]').boundingBox();
    await page.mouse.click(rail.x + rail.width / 2, rail.y + rail.height * 0.6);
    await jumpAsked;
    const before = await page.$eval('[data-testid="gallery-grid"]', (grid) => grid.scrollTop);
    const first = await tileAt(page, 0.3, 0.5);
    await page.click(`[data-tile-id="${first}"]`, { button: 'right' });
    await menu(page).waitFor();
    await held.continue();
    await page.unroute('**/ipc/get_catalog_window');
    await page.waitForFunction((from) => Math.abs(document.querySelector('[data-testid="gallery-grid"]').scrollTop - from) > 1000, before);
    await twoFrames(page);
    assert.equal(await menu(page).count(), 1, 'the page’s own scroll closed the menu');
    await page.keyboard.press('Escape');
    await menu(page).waitFor({ state: 'detached' });

    // After the jump the menu opens on any tile, as often as it is asked for.
    for (const [fx, fy] of [
      [0.2, 0.4],
      [0.6, 0.6],
    ]) {
      const tile = await tileAt(page, fx, fy);
      await page.click(`[data-tile-id="${tile}"]`, { button: 'right' });
      await menu(page).waitFor();
      await twoFrames(page);
      assert.equal(await menu(page).count(), 1);
      await screenshot(page, 'gallery-menu-after-jump');
      await page.keyboard.press('Escape');
      await menu(page).waitFor({ state: 'detached' });
    }
    // The user's own scroll still closes it.
    const tile = await tileAt(page, 0.4, 0.4);
    await page.click(`[data-tile-id="${tile}"]`, { button: 'right' });
    await menu(page).waitFor();
    const grid = await page.locator('[data-testid="gallery-grid"]').boundingBox();
    await page.mouse.move(grid.x + grid.width / 2, grid.y + grid.height / 2);
    await page.mouse.wheel(0, 300);
    await menu(page).waitFor({ state: 'detached' });
    await page.close();
  });

  it('is only closed by the click outside it: the tile under that click opens with the next one', async () => {
    const page = await openGallery();
    const [a, b] = [await tileAt(page, 0.15, 0.3), await tileAt(page, 0.6, 0.6)];
    assert.notEqual(a, b);
    await page.click(`[data-tile-id="${a}"]`, { button: 'right' });
    await menu(page).waitFor();
    await page.click(`[data-tile-id="${b}"]`);
    await menu(page).waitFor({ state: 'detached' });
    await twoFrames(page);
    assert.equal(await page.locator('[data-viewer]').count(), 0, 'the closing click opened the tile under it');
    await page.click(`[data-tile-id="${b}"]`);
    await page.waitForSelector(`[data-viewer][data-viewer-item="${b}"]`);
    await page.close();
  });
});

describe('the settings page', () => {
  it('goes back to the gallery with Escape, which leaves the selection beneath alone', async () => {
    const page = await openGallery();
    await page.click(`[data-tile-id="${await tileAt(page, 0.3, 0.3)}"] [data-select-box]`);
    await page.locator('[data-testid="selection-bar"]').waitFor();
    await page.click('button[title="設定 (キャッシュクリア・再スキャン)"]');
    const settings = page.getByRole('dialog', { name: '設定 (Settings)' });
    await settings.waitFor();
    await page.keyboard.press('Escape');
    await settings.waitFor({ state: 'detached' });
    await twoFrames(page);
    assert.equal(await page.textContent('[data-testid="selection-bar"] span'), '1 選択中');
    await page.close();
  });
});

describe('the keyboard', () => {
  it('takes a tile with Tab in the grid’s order, opens it with Enter, keeps Tab inside the viewer and gives the focus back', async () => {
    const page = await openGallery();
    // The header's last control comes just before the grid's first tile, whose select box follows it.
    await page.focus('button[title="低解像度フィルター"]');
    const firstTiles = await page.$$eval('[data-tile-id]', (tiles) => tiles.slice(0, 2).map((t) => t.getAttribute('data-tile-id')));
    await page.keyboard.press('Tab');
    assert.equal(await focusedPlace(page), firstTiles[0]);
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.hasAttribute('data-select-box')), true);
    await page.keyboard.press('Tab');
    assert.equal(await focusedPlace(page), firstTiles[1]);
    const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
    assert.equal(outline, 'solid', 'the focused tile shows where the focus is');

    await page.keyboard.press('Enter');
    await page.waitForSelector(`[data-viewer][data-viewer-item="${firstTiles[1]}"]`);
    assert.equal(await focusedPlace(page), 'viewer');
    assert.equal(await page.$eval('[data-testid="gallery-grid"]', (grid) => grid.closest('[inert]') !== null), true, 'the gallery behind is inert');
    // More presses than the viewer has controls: the focus goes round them and never leaves.
    const forward = await tabAround(page, 30);
    assert.deepEqual([...new Set(forward)], ['viewer'], forward.join(' '));
    const back = await tabAround(page, 30, true);
    assert.deepEqual([...new Set(back)], ['viewer'], back.join(' '));
    await screenshot(page, 'viewer-keyboard-focus');
    // Stepping with the arrow keys and Escape keep working with the focus on one of the viewer's buttons.
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction((id) => document.querySelector('[data-viewer]')?.getAttribute('data-viewer-item') !== id, firstTiles[1]);
    assert.equal((await tabAround(page, 1))[0], 'viewer');
    await page.keyboard.press('Escape');
    await page.locator('[data-viewer]').waitFor({ state: 'detached' });
    assert.equal(await focusedPlace(page), firstTiles[1], 'the focus went back to the tile the viewer was opened from');
    assert.equal(await page.locator('[inert]').count(), 0);
    await page.close();
  });

  it('keeps the focused tile mounted while the grid scrolls far away from it', async () => {
    const page = await openGallery();
    const tile = await tileAt(page, 0.3, 0.3);
    await page.focus(`[data-tile-id="${tile}"]`);
    const grid = await page.locator('[data-testid="gallery-grid"]').boundingBox();
    await page.mouse.move(grid.x + grid.width / 2, grid.y + grid.height / 2);
    for (let n = 0; n < 10; n++) await page.mouse.wheel(0, 1000);
    await page.waitForFunction(() => document.querySelector('[data-testid="gallery-grid"]').scrollTop > 5000);
    await twoFrames(page);
    assert.equal(await focusedPlace(page), tile);
    assert.equal(await page.locator(`[data-tile-id="${tile}"]`).count(), 1);
    await page.close();
  });

  it('keeps Tab inside the comic reader and gives the focus back to the tile it was opened from', async () => {
    const page = await openGallery();
    const tile = await tileAt(page, 0.3, 0.3);
    await page.click(`[data-tile-id="${tile}"]`, { button: 'right' });
    await menu(page).getByRole('menuitem', { name: 'コミックモードで開く' }).click();
    await page.locator('[data-testid="comic-reader"]').waitFor();
    await page.waitForFunction(() => document.activeElement?.closest('[data-testid="comic-reader"]') !== null);
    assert.equal(await page.$eval('[data-testid="gallery-grid"]', (grid) => grid.closest('[inert]') !== null), true, 'the gallery behind is inert');
    const forward = await tabAround(page, 40);
    assert.deepEqual([...new Set(forward)], ['reader'], forward.join(' '));
    const back = await tabAround(page, 40, true);
    assert.deepEqual([...new Set(back)], ['reader'], back.join(' '));
    await page.click('[data-testid="comic-reader"] button[title="閉じる (Esc)"]');
    await page.locator('[data-testid="comic-reader"]').waitFor({ state: 'detached' });
    assert.equal(await focusedPlace(page), tile);
    assert.equal(await page.locator('[inert]').count(), 0);
    await page.close();
  });
});
