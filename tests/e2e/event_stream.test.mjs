// The page's event stream in a real browser against the real back end: a stream the server refuses (past
// its limit of open streams) is opened again once there is room, and the next change on disk is shown
// without a reload.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { overScannedFolders } from './setups.mjs';
import { bootPhase, eventually, pngBytes } from './support.mjs';

// The server's limit of event streams open at once (kMaxEventStreams).
const STREAM_LIMIT = 16;

let folder;

const setup = overScannedFolders({
  prefix: 'lorvane-e2e-event-stream-',
  commands: ['scan_folder'],
  fill: (root) => {
    folder = join(root, 'pics');
    mkdirSync(folder);
    writeFileSync(join(folder, 'first.png'), pngBytes(40, 40, [200, 60, 60]));
    return [folder];
  },
});

/** Holds `count` event streams open from here, as other pages would; the answer closes them. */
async function holdStreams(url, count) {
  const readers = [];
  for (let i = 0; i < count; i++) {
    const response = await fetch(`${url}events`);
    assert.equal(response.status, 200, `stream ${i + 1} of ${count} opens`);
    readers.push(response.body.getReader());
  }
  return () => Promise.all(readers.map((reader) => reader.cancel().catch(() => undefined)));
}

const countIs = (page, text) =>
  page.waitForFunction((expected) => document.querySelector('[data-testid="gallery-count"]')?.textContent === expected, text);

describe('an event stream the server refuses', () => {
  it('is opened again once there is room, and the next file added is shown', async (t) => {
    if (setup.missing) return t.skip(setup.missing);
    const release = await holdStreams(setup.serve.url, STREAM_LIMIT);
    const page = await setup.browser.context.newPage();
    let refused = 0;
    let accepted = 0;
    page.on('response', (response) => {
      if (response.url().endsWith('/events') && response.status() === 503) refused++;
      if (response.url().endsWith('/events') && response.status() === 200) accepted++;
    });
    try {
      await page.goto(setup.serve.url);
      await bootPhase(page, 'ready');
      await countIs(page, '1 件');
      assert.ok(refused >= 1, 'the page asked for its stream and was refused');
    } finally {
      await release();
    }
    // The waits between tries are 1, 2, 4... seconds: the page is back on its stream within a few.
    await eventually(() => assert.ok(accepted >= 1, 'the page is not back on its stream'));
    writeFileSync(join(folder, 'second.png'), pngBytes(40, 40, [60, 200, 60]));
    await countIs(page, '2 件');
    await page.close();
  });
});
