// The media viewer stepping through a catalog larger than one window of 2,000 items: past the window's end
// it moves the window and goes on, counting positions in the whole list; and a held arrow key on a slowed
// CPU stops within one step of its release instead of working off a queue of presses.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { overScaleCatalog } from './setups.mjs';
import { logViewerSteps } from './support.mjs';

const ITEMS = 2500;

const { openGallery } = overScaleCatalog(ITEMS);

const position = (page) => page.locator('[data-viewer-position]').textContent();

/** Steps with the arrow key inside the page until the footer reads `target`, each step once shown. */
function walkTo(page, key, target) {
  return page.evaluate(async ([key, target]) => {
    const shown = () => document.querySelector('[data-viewer-position]')?.textContent;
    for (let guard = 0; shown() !== target; guard++) {
      if (guard > 3000) throw new Error(`no ${target} after 3000 steps: ${shown()}`);
      const before = shown();
      window.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
      for (let waited = 0; shown() === before; waited++) {
        if (waited > 600) throw new Error(`no step from ${before}`);
        await new Promise((r) => requestAnimationFrame(r));
      }
    }
  }, [key, target]);
}

async function waitName(page, name) {
  await page.waitForFunction((expected) => document.querySelector('[data-viewer-file-name]')?.textContent === expected, name);
}

describe('the viewer over a catalog of 2,500 items', () => {
  it('steps past the end of the loaded window into the next items and back, counting in the whole list', async () => {
    const page = await openGallery();
    // Below the grid's own shift (at 80 % of the window) and as far down as that allows.
    await page.$eval('[data-testid="gallery-grid"]', (grid) => grid.scrollTo(0, grid.scrollHeight * 0.72));
    // The grid renders the tiles of its new place; the click below needs one near its bottom.
    await page.waitForFunction(() => {
      const grid = document.querySelector('[data-testid="gallery-grid"]').getBoundingClientRect();
      return Boolean(document.elementFromPoint(grid.left + grid.width / 2, grid.bottom - 60)?.closest('[data-tile-id]'));
    }, null);
    await page.evaluate(() => {
      const grid = document.querySelector('[data-testid="gallery-grid"]').getBoundingClientRect();
      const tile = document.elementFromPoint(grid.left + grid.width / 2, grid.bottom - 60)?.closest('[data-tile-id]');
      tile.click();
    });
    await page.waitForSelector('[data-viewer]');
    const [start, total] = (await position(page)).split(' / ').map(Number);
    assert.equal(total, ITEMS, 'the footer counts the whole filtered list');
    assert.ok(start > 1000 && start < 2000, `opened at ${start}, inside the first window`);

    await walkTo(page, 'ArrowRight', `2000 / ${ITEMS}`);
    await waitName(page, 'p000999.png');
    assert.equal(await page.locator('[data-viewer-nav="next"]').count(), 1, 'a next item beyond the window');
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction((text) => document.querySelector('[data-viewer-position]')?.textContent === text, `2001 / ${ITEMS}`);
    await waitName(page, 'p000000.png');
    await page.click('[data-viewer-nav="previous"]');
    await page.waitForFunction((text) => document.querySelector('[data-viewer-position]')?.textContent === text, `2000 / ${ITEMS}`);
    await waitName(page, 'p000999.png');
    // The last item of all has no next one.
    await walkTo(page, 'ArrowRight', `${ITEMS} / ${ITEMS}`);
    assert.equal(await page.locator('[data-viewer-nav="next"]').count(), 0);
    await page.close();
  });

  it('stops a held arrow key within one step of its release on a slowed CPU', async () => {
    const page = await openGallery();
    await page.click('[data-tile-id]');
    await page.waitForSelector('[data-viewer]');
    // Each step shown and every key press handled, on the page's clock; the release's time as the
    // keyboard stamped it.
    await page.evaluate(logViewerSteps, '__stepping');
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 6 });
    const key = { key: 'ArrowRight', code: 'ArrowRight', windowsVirtualKeyCode: 39, nativeVirtualKeyCode: 39 };
    // The keyboard's auto-repeat: 28 presses a second for 3 s, sent without waiting for the page.
    const sent = [];
    for (let n = 0; n < 84; n++) {
      sent.push(cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', autoRepeat: n > 0, ...key }));
      await new Promise((r) => setTimeout(r, 1000 / 28));
    }
    sent.push(cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...key }));
    await Promise.all(sent);
    await page.waitForFunction(() => window.__stepping.releasedAt !== null && document.querySelector('[data-viewer]')?.getAttribute('data-viewer-stepping') === 'idle', null, { timeout: 60_000 });
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
    const log = await page.evaluate(() => window.__stepping);
    const afterRelease = log.shown.filter((step) => step.at > log.releasedAt);
    assert.equal(log.presses, 84);
    assert.ok(log.shown.length >= 3, `the held key stepped (${log.shown.length} steps)`);
    // At the release one step may be on its way to the screen and one pending; nothing queues behind them,
    // and once the page has heard of the release the pending one is let go.
    assert.ok(afterRelease.length <= 2, `steps shown after the release: ${afterRelease.map((s) => s.position).join(', ')}`);
    const afterHeard = log.shown.filter((step) => step.at > log.heardAt);
    assert.ok(afterHeard.length <= 1, `steps shown after the page heard the release: ${afterHeard.map((s) => s.position).join(', ')}`);
    await page.close();
  });
});
