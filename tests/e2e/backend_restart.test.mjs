// The page over `serve` while its back end stays quiet, goes away and comes back: a quiet event stream is
// kept open past the server's idle timeout; a server started anew on the same port is followed (its
// watcher, its asset bases) and the refresh that follows keeps the user's place in the grid.
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { bootPhase, buildDir, launchBrowser, pngBytes, scanServedFolder, startServe, tempDir } from './support.mjs';

// The page's words while its back end cannot be reached.
const UNREACHABLE = 'バックエンドに接続できません。再接続を待っています';
const PICTURES = 240;
// The page's waits between tries of its stream double up to 30 s: after an outage of some seconds the
// next try can be a good while off. The bound only keeps a broken page from hanging the suite.
const BACK_WITHIN_MS = 60_000;

const GRID = '[data-testid="gallery-grid"]';

describe('a quiet event stream', () => {
  let serve;
  let browser;
  before(async () => {
    serve = await startServe(buildDir(), { args: ['--idle-timeout', '2'] });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await serve?.stop();
  });

  it('stays open past the server idle timeout, for the page and for any other reader', async () => {
    const page = await browser.context.newPage();
    let streams = 0;
    page.on('request', (request) => {
      if (request.url().endsWith('/events')) streams++;
    });
    await page.goto(serve.url);
    await bootPhase(page, 'ready');
    assert.equal(streams, 1);
    // The server pings at least twice per idle timeout: its pings are this test's clock. Five of them
    // span two timeouts; a stream the timeout ends stops before.
    const response = await fetch(`${serve.url}events`);
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    let text = '';
    while ((text.match(/^: ping$/gm) ?? []).length < 5) {
      const { done, value } = await reader.read();
      assert.equal(done, false, `the stream ended after: ${JSON.stringify(text)}`);
      text += decoder.decode(value, { stream: true });
    }
    await reader.cancel();
    assert.equal(streams, 1, 'the page kept its first stream');
    await page.close();
  });
});

describe('a back end started anew on the same port', () => {
  let root;
  let folder;
  let serve;
  let browser;
  let page;
  before(async () => {
    root = tempDir('lorvane-e2e-restart-');
    folder = join(root, 'pics');
    mkdirSync(folder);
    for (let n = 0; n < PICTURES; n++) {
      writeFileSync(join(folder, `p${String(n).padStart(3, '0')}.png`), pngBytes(48, 48, [n % 256, (n * 7) % 256, 200]));
    }
    serve = await startServe(buildDir());
    await scanServedFolder(serve, folder);
    browser = await launchBrowser();
    page = await browser.context.newPage();
    await page.goto(serve.url);
    await bootPhase(page, 'ready');
    await countIs(`${PICTURES} 件`);
  });
  after(async () => {
    await browser?.close();
    await serve?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  const countIs = (text) =>
    page.waitForFunction((expected) => document.querySelector('[data-testid="gallery-count"]')?.textContent === expected, text, {
      timeout: 20_000,
    });

  /** Stops the server, runs `whileDown`, and starts it again where it was, with the same data. */
  async function restart(whileDown = async () => {}) {
    const port = Number(new URL(serve.url).port);
    await serve.stop({ keepData: true });
    await whileDown();
    serve = await startServe(buildDir(), { dataDir: serve.dataDir, port });
  }

  /** The grid's offset and the tile at its middle, once two reads a frame apart agree. */
  function settledPlace() {
    return page.evaluate(async () => {
      const read = () => {
        const grid = document.querySelector('[data-testid="gallery-grid"]');
        const box = grid.getBoundingClientRect();
        const middle = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)?.closest('[data-tile-id]');
        return { scrollTop: Math.round(grid.scrollTop), tile: middle?.getAttribute('data-tile-id') ?? null };
      };
      let last = read();
      for (let frame = 0; frame < 600; frame++) {
        await new Promise((resolve) => requestAnimationFrame(resolve));
        const now = read();
        if (now.scrollTop === last.scrollTop && now.tile === last.tile) return now;
        last = now;
      }
      return last;
    });
  }

  it('is followed: the refresh after the stream is back keeps the place, and a file added is shown', async () => {
    await page.$eval(GRID, (grid) => grid.scrollTo(0, grid.scrollHeight / 2));
    const before = await settledPlace();
    assert.ok(before.scrollTop > 1000 && before.tile !== null, `the grid is scrolled: ${JSON.stringify(before)}`);
    const refreshed = page.waitForResponse((response) => response.url().endsWith('/ipc/get_catalog_window'), { timeout: BACK_WITHIN_MS });
    await restart();
    await refreshed;
    assert.deepEqual(await settledPlace(), before, 'the place after the refresh');
    // Only the page's boot started the watcher in the first server.
    writeFileSync(join(folder, 'added.png'), pngBytes(48, 48, [10, 250, 10]));
    await countIs(`${PICTURES + 1} 件`);
  });

  it('loads again the pictures that failed while it was down, under the new asset base, having said it was gone', async () => {
    let failed = [];
    await restart(async () => {
      await page.getByText(UNREACHABLE).waitFor({ timeout: 20_000 });
      // Tiles the page never loaded before, asked for while nothing serves them.
      await page.$eval(GRID, (grid) => grid.scrollTo(0, grid.scrollHeight));
      const cards = await page.waitForFunction(
        () => {
          const cards = [...document.querySelectorAll('[data-tile-id]')].filter((tile) => tile.querySelector('[data-card]'));
          return cards.length > 0 && cards.map((tile) => tile.getAttribute('data-tile-id'));
        },
        null,
        { timeout: 20_000 },
      );
      failed = await cards.jsonValue();
    });
    const base = serve.assetBase;
    assert.ok(base, 'the new server printed its asset base');
    await page.waitForFunction(
      ({ ids, base }) =>
        ids.every((id) => {
          const img = document.querySelector(`[data-tile-id="${id}"] img`);
          return img && img.complete && img.naturalWidth > 0 && img.src.startsWith(base);
        }),
      { ids: failed, base },
      { timeout: BACK_WITHIN_MS },
    );
  });
});
