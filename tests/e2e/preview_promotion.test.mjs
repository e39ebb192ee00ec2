// A temporary preview promoted to a media folder in a real browser against the real back end: its tiles
// become catalogued items at once, without a reload: no preview badge, a favourite entry in their menu.
import assert from 'node:assert/strict';
import { rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { bootPhase, buildDir, itemId, launchBrowser, pngBytes, startServe, tempDir } from './support.mjs';

const BUILD = buildDir();

const DIALOG = 'plugin:dialog|open';
const NAMES = ['q1.png', 'q2.png', 'q3.png'];

let serve;
let browser;
let preview;

before(async () => {
  serve = await startServe(BUILD);
  browser = await launchBrowser();
  preview = tempDir('lorvane-e2e-promotion-');
  NAMES.forEach((name, n) => writeFileSync(join(preview, name), pngBytes(48, 32, [60 * n, 140, 200])));
});

after(async () => {
  await browser?.close();
  await serve?.stop();
  if (preview) rmSync(preview, { recursive: true, force: true });
});

/** The tiles of the preview's pictures, each with its preview badge's title or null. */
function badges(page, ids) {
  return page.evaluate((wanted) => wanted.map((id) => {
    const tile = document.querySelector(`[data-tile-id="${id}"]`);
    return tile ? (tile.querySelector('[data-badge="temp"]')?.getAttribute('title') ?? null) : 'missing';
  }), ids);
}

describe('a promoted preview', () => {
  it('shows its items as catalogued ones without a reload', async () => {
    const page = await browser.context.newPage();
    // Over HTTP there is no native folder dialog: the page's request for one answers the preview folder.
    await page.route(
      (url) => decodeURIComponent(url.pathname) === `/ipc/${DIALOG}`,
      (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(preview) }),
    );
    await page.goto(serve.url);
    await bootPhase(page, 'ready');
    const ids = NAMES.map((name) => itemId(join(preview, name)));

    await page.getByTitle('DBを汚さず一時的にフォルダをプレビュー').click();
    const row = page.locator(`[data-temp-row="${preview}"]`);
    await row.getByText('3 件', { exact: true }).waitFor();
    await page.waitForFunction((wanted) => wanted.every((id) => document.querySelector(`[data-tile-id="${id}"] [data-badge="temp"]`)), ids);

    await row.hover();
    await row.getByTitle('メディアフォルダに登録（DBに追加）').click();
    await page.locator(`[data-folder-row="${preview}"]`).waitFor();
    await page.waitForFunction(
      (wanted) => wanted.every((id) => {
        const tile = document.querySelector(`[data-tile-id="${id}"]`);
        return tile && !tile.querySelector('[data-badge="temp"]');
      }),
      ids,
    ).catch(async (error) => {
      throw new Error(`the tiles keep the preview badge: ${JSON.stringify(await badges(page, ids))} (${error.message})`);
    });

    await page.click(`[data-tile-id="${ids[0]}"]`, { button: 'right' });
    const menu = page.getByTestId('tile-context-menu');
    await menu.waitFor();
    assert.equal(await menu.getByText('お気に入りに追加', { exact: true }).count(), 1);
    await page.keyboard.press('Escape');
    await page.close();
  });
});
