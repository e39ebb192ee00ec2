// What the scale benchmarks share: their arguments, the generated catalog (of any size, every item with a
// real picture, written into a data folder the back end made) and the PSS of process trees from /proc.
//
// Every item has a real picture: the catalog's folders (a thousand items each) are links to one folder of
// a thousand small PNG files, so no tile waits on a missing file or its retries. With `realPictures` the
// folder's files are instead links to `realPictures.count` generator-sized pictures (1024 × 1536, 2–3 MB
// each) kept in `realPictures.folder`.
import { execFileSync } from 'node:child_process';
import { randomBytes, randomFillSync } from 'node:crypto';
import { existsSync, linkSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { constants } from 'node:zlib';
import { itemId, pngBytes, pngFromRows, querySql, startServe, tempDir } from '../tests/e2e/support.mjs';

const PER_FOLDER = 1000;

/** The build folder (the first argument) and the `--name=value` options and `--name` flags after it. */
export function scriptArgs(usage) {
  const args = process.argv.slice(2);
  const buildDir = args.find((a) => !a.startsWith('--'));
  if (!buildDir) {
    console.error(usage);
    process.exit(2);
  }
  const option = (name, fallback) => {
    const found = args.find((a) => a.startsWith(`--${name}=`));
    return found ? found.slice(name.length + 3) : fallback;
  };
  return { buildDir, option, flag: (name) => args.includes(`--${name}`) };
}

export const loadavg = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
export const log = (text) => console.log(`[${new Date().toISOString().slice(11, 19)}] ${text}`);

const fileName = (f) => `p${String(f).padStart(6, '0')}.png`;
const pictureSize = (f) => [64 + (f % 5) * 24, 64 + ((f * 7) % 4) * 24];

export const REAL_WIDTH = 1024;
export const REAL_HEIGHT = 1536;

/**
 * A generator-sized PNG: a colour gradient under noise of 4 bits a channel, which deflate cannot squeeze
 * much, so the file comes out at 2–3 MB as a generator's pictures do. Every picture differs in colour.
 */
function realPngBytes(f) {
  const row = REAL_WIDTH * 3 + 1;
  const raw = Buffer.alloc(row * REAL_HEIGHT);
  const noise = randomBytes(REAL_WIDTH * 3);
  const base = [(f * 53) % 192, (f * 97) % 192, (f * 29) % 192];
  for (let y = 0; y < REAL_HEIGHT; y++) {
    const at = y * row;
    randomFillSync(noise);
    const shade = (y >> 4) & 31;
    for (let x = 0; x < REAL_WIDTH * 3; x += 3) {
      raw[at + 1 + x] = base[0] + shade + (noise[x] & 15);
      raw[at + 2 + x] = base[1] + shade + (noise[x + 1] & 15);
      raw[at + 3 + x] = base[2] + shade + (noise[x + 2] & 15);
    }
  }
  return pngFromRows(REAL_WIDTH, REAL_HEIGHT, raw, { deflate: { strategy: constants.Z_HUFFMAN_ONLY } });
}

/**
 * `count` generator-sized pictures in `folder`, written only where missing: making them takes a second or
 * more each, so a bench keeps them between runs.
 */
export function ensureRealPictures(folder, count) {
  mkdirSync(folder, { recursive: true });
  for (let f = 0; f < count; f++) {
    const path = join(folder, fileName(f));
    if (!existsSync(path)) writeFileSync(`${path}.part`, realPngBytes(f)), renameSync(`${path}.part`, path);
  }
}

/** The library on disk: one folder of pictures and a link to it per catalog folder. */
function makeLibrary(root, items, folders, realPictures) {
  const pictures = join(root, 'pictures');
  mkdirSync(pictures, { recursive: true });
  const files = Math.min(PER_FOLDER, items);
  if (realPictures) {
    ensureRealPictures(realPictures.folder, realPictures.count);
    for (let f = 0; f < files; f++) linkSync(join(realPictures.folder, fileName(f % realPictures.count)), join(pictures, fileName(f)));
  } else {
    for (let f = 0; f < files; f++) {
      const [w, h] = pictureSize(f);
      writeFileSync(join(pictures, fileName(f)), pngBytes(w, h, [(f * 53) % 256, (f * 97) % 256, (f * 29) % 256]));
    }
  }
  for (let d = 0; d < folders; d++) symlinkSync(pictures, join(root, `set${d}`));
}

/**
 * The catalog rows, in a catalog file the back end made (`binary` is lorvane-headless): ids computed here
 * (MD5 of the lower-cased path, as the scan writes them), everything else by SQL from the item number.
 * Item 0 is the newest, so the date order is the item order. All items are analysed without generation
 * metadata (`has_metadata` 2): nothing waits for the analysis worker. `settings` are saved over the
 * defaults.
 */
export function makeCatalog(binary, dataDir, root, { items, settings: extra = {}, realPictures = null }) {
  const folders = Math.ceil(items / PER_FOLDER);
  mkdirSync(dataDir, { recursive: true });
  const settings = JSON.parse(execFileSync(binary, ['call', 'get_app_settings', '{}', '--data', dataDir]).toString());
  // A quick rescan at start-up would walk the library while the figures are taken.
  Object.assign(settings, { quick_scan_on_startup: false }, extra);
  execFileSync(binary, ['call', 'save_app_settings', JSON.stringify({ settings }), '--data', dataDir]);
  makeLibrary(root, items, folders, realPictures);
  const csv = join(dataDir, 'ids.csv');
  const lines = new Array(items);
  for (let n = 0; n < items; n++) lines[n] = `${itemId(join(root, `set${Math.floor(n / PER_FOLDER)}`, fileName(n % PER_FOLDER)))},${n}`;
  writeFileSync(csv, lines.join('\n') + '\n');
  const sizes = Array.from({ length: 5 }, (_, i) => 64 + i * 24);
  const widthSql = realPictures ? REAL_WIDTH : `CASE (n % ${PER_FOLDER}) % 5 ${sizes.map((s, i) => `WHEN ${i} THEN ${s}`).join(' ')} END`;
  const heightSql =
    realPictures ? REAL_HEIGHT : `CASE ((n % ${PER_FOLDER}) * 7) % 4 ${sizes.slice(0, 4).map((s, i) => `WHEN ${i} THEN ${s}`).join(' ')} END`;
  const quoted = root.replace(/'/g, "''");
  execFileSync('sqlite3', [join(dataDir, 'lorvane.db')], {
    input: `.timeout 5000
CREATE TEMP TABLE ids (id TEXT NOT NULL, n INTEGER NOT NULL);
.import --csv ${csv} ids
BEGIN;
WITH RECURSIVE d(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM d WHERE i + 1 < ${folders})
INSERT INTO directories (id, path) SELECT i + 1, '${quoted}/set' || i FROM d;
INSERT INTO items (id, directory_id, file_name, extension, media_type, file_size, created_at, modified_at,
                   width, height, has_metadata, is_favorite, rating)
SELECT id, n / ${PER_FOLDER} + 1, printf('p%06d.png', n % ${PER_FOLDER}), 'png', 'image', 4000 + n % 997,
       1765000000 - n * 37, 1765000000 - n * 37,
       ${widthSql},
       ${heightSql},
       2, CASE WHEN n % 97 = 0 THEN 1 ELSE 0 END, 0
FROM ids ORDER BY n;
INSERT INTO watched_folders (path, is_recursive, added_at) VALUES ('${quoted}', 1, strftime('%s', 'now'));
COMMIT;
PRAGMA wal_checkpoint(TRUNCATE);
`,
  });
  rmSync(csv);
  const [[count]] = querySql(join(dataDir, 'lorvane.db'), 'SELECT count(*) FROM items;');
  if (Number(count) !== items) throw new Error(`the catalog holds ${count} items, not ${items}`);
}

/**
 * `lorvane-headless serve` from `buildDir` over a generated catalog of `items` pictures in a library of its
 * own; `stop` ends the server and removes the library.
 */
export async function serveScaleCatalog(buildDir, items) {
  const library = tempDir('lorvane-scale-library-');
  try {
    const serve = await startServe(buildDir, { prepare: (binary, dataDir) => makeCatalog(binary, dataDir, library, { items }) });
    return {
      serve,
      async stop() {
        try {
          await serve.stop();
        } finally {
          rmSync(library, { recursive: true, force: true });
        }
      },
    };
  } catch (error) {
    rmSync(library, { recursive: true, force: true });
    throw error;
  }
}

/** Every process's children, by parent id. */
export function children() {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!parents.has(ppid)) parents.set(ppid, []);
      parents.get(ppid).push(Number(name));
    } catch {
      // Gone meanwhile.
    }
  }
  return parents;
}

/** A process and all below it. */
export function subtree(root, parents = children()) {
  const out = [];
  const stack = [root];
  while (stack.length > 0) {
    const pid = stack.pop();
    out.push(pid);
    stack.push(...(parents.get(pid) ?? []));
  }
  return out;
}

/** PSS in KiB, whole and split into anonymous memory and mapped files (the catalog is read through a map). */
export function pssKiB(pid) {
  const out = { pss: 0, anon: 0, file: 0 };
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
    out.pss = field('Pss');
    out.anon = field('Pss_Anon');
    out.file = field('Pss_File');
  } catch {
    // Gone meanwhile.
  }
  return out;
}

export const mib = (kib) => Math.round((kib / 1024) * 10) / 10;

export const percentile = (sorted, p) => (sorted.length === 0 ? NaN : sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))]);
