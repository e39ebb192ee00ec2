// The catalog following the disk while the real back end runs: files copied in, removed, moved, a folder
// of files made, and a favourite file rewritten, each seen through the page's event stream and the catalog
// file. No browser: the test reads the event stream as the page does.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, mkdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { HANG_GUARD_MS, buildDir, pngBytes, startServe, tempDir } from './support.mjs';

const BUILD = buildDir();

// How long a change may take to reach the page before it counts as never: the debounce, the file's stability
// checks and the batch take about two seconds alone, many more on a loaded machine.
const WITHIN_MS = HANG_GUARD_MS;

let serve;
let media;
let source;
let stash;
let stopEvents;
const batches = [];

function itemId(path) {
  return createHash('md5').update(path.replace(/\\/g, '/').replace(/\/+$/, '').toLowerCase()).digest('hex');
}

function catalogRows(sql) {
  const out = execFileSync('sqlite3', ['-readonly', serve.catalog, sql], { encoding: 'utf8' });
  return out.split('\n').filter((line) => line.length > 0);
}

// A catalog item's full path: its directory's path, a separator and its file name.
const ITEM_PATH = "d.path || '/' || i.file_name";
const ITEMS = 'items i JOIN directories d ON d.id = i.directory_id';

function rowOf(path) {
  const quoted = path.replace(/'/g, "''");
  return catalogRows(`SELECT i.id, i.is_favorite FROM ${ITEMS} WHERE ${ITEM_PATH} = '${quoted}';`);
}

/** Reads the server's event stream, keeping every "media-items-batch-sync" payload with its arrival. */
async function readEvents(url) {
  const response = await fetch(`${url}events`);
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let text = '';
  (async () => {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      text += decoder.decode(value, { stream: true });
      let end;
      while ((end = text.indexOf('\n\n')) >= 0) {
        const block = text.slice(0, end);
        text = text.slice(end + 2);
        const name = /^event: (.*)$/m.exec(block)?.[1];
        const data = /^data: (.*)$/m.exec(block)?.[1];
        if (name === 'media-items-batch-sync' && data) batches.push({ at: Date.now(), payload: JSON.parse(data) });
      }
    }
  })().catch(() => {});
  return () => reader.cancel().catch(() => {});
}

/** The batches that arrived from `since` until `check` holds for them, at most WITHIN_MS after `since`. */
async function batchesUntil(since, check) {
  for (;;) {
    const seen = batches.filter((b) => b.at >= since);
    if (check(seen)) return seen;
    if (Date.now() - since > WITHIN_MS) return seen;
    await new Promise((r) => setTimeout(r, 25));
  }
}

const createdPaths = (seen) => seen.flatMap((b) => b.payload.created.map((item) => item.path));
const deletedIds = (seen) => seen.flatMap((b) => b.payload.deleted_ids);

before(async () => {
  serve = await startServe(BUILD);
  media = tempDir('lorvane-e2e-watched-');
  source = tempDir('lorvane-e2e-source-');
  stash = tempDir('lorvane-e2e-stash-');
  writeFileSync(join(media, 'first.png'), pngBytes(8, 6, [200, 40, 40]));
  writeFileSync(join(source, 'copied.png'), pngBytes(16, 9, [40, 200, 40]));
  stopEvents = await readEvents(serve.url);
  // As the page boots: the watcher first, then the scan.
  assert.equal((await serve.call('start_background_workers')).text, 'null');
  assert.equal((await serve.call('scan_folder', { folderPath: media })).text, '1');
});

after(async () => {
  stopEvents?.();
  await serve?.stop();
  for (const folder of [media, source, stash]) if (folder) rmSync(folder, { recursive: true, force: true });
});

describe('the watcher', () => {
  it('a copied picture comes as one batch with the item, and its row is there', async () => {
    const since = Date.now();
    const path = join(media, 'copied.png');
    copyFileSync(join(source, 'copied.png'), path);
    const seen = await batchesUntil(since, (s) => createdPaths(s).includes(path));
    const carrying = seen.filter((b) => b.payload.created.some((item) => item.path === path));
    assert.equal(carrying.length, 1, JSON.stringify(seen));
    const item = carrying[0].payload.created.find((i) => i.path === path);
    assert.equal(item.id, itemId(path));
    assert.equal(item.file_name, 'copied.png');
    assert.deepEqual(rowOf(path), [`${itemId(path)}|0`]);
  });

  it('a removed file comes with its id in deleted_ids, and its row is gone', async () => {
    const path = join(media, 'first.png');
    const since = Date.now();
    rmSync(path);
    const seen = await batchesUntil(since, (s) => deletedIds(s).includes(itemId(path)));
    assert.ok(deletedIds(seen).includes(itemId(path)), JSON.stringify(seen));
    assert.deepEqual(rowOf(path), []);
  });

  it('a file moved within the folder is gone under its old name and there under its new one', async () => {
    const from = join(media, 'copied.png');
    const to = join(media, 'moved.png');
    const since = Date.now();
    renameSync(from, to);
    const seen = await batchesUntil(
      since,
      (s) => createdPaths(s).includes(to) && deletedIds(s).includes(itemId(from)),
    );
    assert.ok(createdPaths(seen).includes(to), JSON.stringify(seen));
    assert.ok(deletedIds(seen).includes(itemId(from)), JSON.stringify(seen));
    assert.deepEqual(rowOf(from), []);
    assert.equal(rowOf(to).length, 1);
  });

  it('a new folder of three files gives three rows', async () => {
    // Made outside and moved in whole, as a copy of a folder lands.
    const made = join(stash, 'album');
    mkdirSync(made);
    for (const name of ['one.png', 'two.png', 'three.png']) writeFileSync(join(made, name), pngBytes(4, 4, [9, 9, 9]));
    const landed = join(media, 'album');
    const since = Date.now();
    renameSync(made, landed);
    const wanted = ['one.png', 'two.png', 'three.png'].map((name) => join(landed, name));
    const seen = await batchesUntil(since, (s) => wanted.every((p) => createdPaths(s).includes(p)));
    assert.deepEqual(wanted.filter((p) => !createdPaths(seen).includes(p)), [], JSON.stringify(seen));
    const rows = catalogRows(
      `SELECT ${ITEM_PATH} AS p FROM ${ITEMS} WHERE d.path = '${landed.replace(/'/g, "''")}' ORDER BY p;`,
    );
    assert.deepEqual(rows, [...wanted].sort());
  });

  it('a favourite stays a favourite when its file is written anew', async () => {
    const path = join(media, 'moved.png');
    const id = itemId(path);
    const toggled = await serve.call('toggle_favorite', { id, isFavorite: true });
    assert.equal(toggled.status, 200, toggled.text);
    assert.deepEqual(rowOf(path), [`${id}|1`]);
    const since = Date.now();
    writeFileSync(path, pngBytes(32, 32, [1, 2, 3]));
    const seen = await batchesUntil(since, (s) => createdPaths(s).includes(path));
    assert.ok(createdPaths(seen).includes(path), JSON.stringify(seen));
    assert.deepEqual(rowOf(path), [`${id}|1`]);
  });
});
