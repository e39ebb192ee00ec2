// Shared pieces of the browser tests: the headless back end, Debian's Chromium, a plain file server.
import { execFileSync, spawn } from 'node:child_process';
import { createReadStream, linkSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { createServer as createNetServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';
import { createHash, randomBytes } from 'node:crypto';

export const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const ARTIFACTS = join(REPO, 'test-artifacts', 'e2e');

// playwright-core is a development package of the page; it never downloads a browser.
const require = createRequire(join(REPO, 'frontend', 'package.json'));
const { chromium } = require('playwright-core');

const CHROMIUM = '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

export function pngChunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

/**
 * A PNG file of 8-bit RGB pixels from its rows as the file holds them before deflate (each row its filter
 * byte, then the pixels); `texts` become tEXt chunks (keyword to Latin-1 text) before the pixels, as
 * generators write their metadata, and `deflate` holds zlib's options.
 */
export function pngFromRows(width, height, raw, { texts = {}, deflate = {} } = {}) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header),
    ...Object.entries(texts).map(([keyword, text]) => pngChunk('tEXt', Buffer.from(`${keyword}\0${text}`, 'latin1'))),
    pngChunk('IDAT', deflateSync(raw, deflate)),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

/**
 * A PNG picture of the given size: a gradient from the colour [r, g, b] to black, top to bottom, with
 * `texts` as pngFromRows writes them.
 */
export function pngBytes(width, height, [r, g, b], texts = {}) {
  const row = width * 3 + 1;
  const raw = Buffer.alloc(row * height);
  for (let y = 0; y < height; y++) {
    const shade = 1 - y / (2 * height);
    for (let x = 0; x < width; x++) raw.set([r * shade, g * shade, b * shade], y * row + 1 + x * 3);
  }
  return pngFromRows(width, height, raw, { texts });
}

/** A short WebM (VP8) clip and an Ogg Vorbis tone, made with GStreamer's command line. */
export function gstreamerMedia(folder, { video = 'clip.webm', audio = 'tone.ogg', seconds = 4 } = {}) {
  const run = (pipeline) => execFileSync('gst-launch-1.0', ['-q', ...pipeline.split(' ')], { stdio: 'ignore' });
  run(
    `videotestsrc num-buffers=${seconds * 30} ! video/x-raw,width=320,height=240,framerate=30/1 ! vp8enc deadline=1 ! webmmux ! filesink location=${join(folder, video)}`,
  );
  run(`audiotestsrc num-buffers=${seconds * 43} ! audioconvert ! vorbisenc ! oggmux ! filesink location=${join(folder, audio)}`);
}

/** A ZIP archive of [entry name, bytes] pairs, written by Python's zipfile (stored entries) as ordinary tools write them. */
export function writeZip(path, entries) {
  const script = 'import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], "w") as z:\n' +
    '    for i in range(2, len(sys.argv), 2): z.write(sys.argv[i + 1], sys.argv[i])';
  const files = entries.flatMap(([name, bytes], n) => {
    const file = `${path}.${n}.part`;
    writeFileSync(file, bytes);
    return [name, file];
  });
  execFileSync('python3', ['-c', script, path, ...files]);
  for (let i = 1; i < files.length; i += 2) rmSync(files[i]);
}

/** The catalog's id of a file: MD5 of its lower-cased path. */
export function itemId(path) {
  return createHash('md5').update(path.replace(/\\/g, '/').replace(/\/+$/, '').toLowerCase()).digest('hex');
}

/** The build folder whose programs the browser tests run (tests/e2e/run-browser.sh names it). */
export function buildDir() {
  const dir = process.env.LORVANE_BUILD_DIR;
  if (!dir) throw new Error('LORVANE_BUILD_DIR names the build folder (tests/e2e/run-browser.sh sets it)');
  return dir;
}

export function tempDir(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
}

/**
 * A port that was free a moment ago, for the programs that must be told their port in advance
 * (WebKitWebDriver, the web inspector); another process may take it before they bind it, so their starters
 * check who answers with `listenerOf` and start again elsewhere (`onNamedPort`).
 */
export function freePort() {
  return new Promise((resolvePort, reject) => {
    const probe = createNetServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolvePort(port));
    });
  });
}

/** The process and every process below it. */
function processTree(pid) {
  const tree = new Set([pid]);
  for (const id of tree) {
    for (const task of safeList(`/proc/${id}/task`)) {
      const children = safeRead(`/proc/${id}/task/${task}/children`).trim();
      for (const child of children === '' ? [] : children.split(/\s+/)) tree.add(Number(child));
    }
  }
  return tree;
}

function safeList(dir) {
  try {
    return readdirSync(dir);
  } catch {
    return [];
  }
}

function safeRead(file) {
  try {
    return readFileSync(file, 'utf8');
  } catch {
    return '';
  }
}

/**
 * Who listens on 127.0.0.1:`port` (or on every address): 'mine' when the socket belongs to process `pid` or a
 * process it started, 'other' when it belongs to anyone else, null while nothing listens there.
 */
export function listenerOf(port, pid) {
  const inodes = new Set();
  for (const line of safeRead('/proc/net/tcp').split('\n').slice(1)) {
    const [, local, , state, , , , , , inode] = line.trim().split(/\s+/);
    if (state !== '0A' || local === undefined) continue; // 0A: listening
    const [address, hexPort] = local.split(':');
    if (parseInt(hexPort, 16) === port && (address === '0100007F' || address === '00000000')) inodes.add(inode);
  }
  if (inodes.size === 0) return null;
  for (const id of processTree(pid)) {
    for (const fd of safeList(`/proc/${id}/fd`)) {
      let target = '';
      try {
        target = readlinkSync(`/proc/${id}/fd/${fd}`);
      } catch {
        continue;
      }
      const inode = target.match(/^socket:\[(\d+)\]$/)?.[1];
      if (inode !== undefined && inodes.has(inode)) return 'mine';
    }
  }
  return 'other';
}

/**
 * Starts a program that must be told its port in advance: `start(port)` starts it and answers an object with
 * its `pid`, a `stop()` and an `ended()`. When the port's listener turns out to be another process's, the
 * program lost the port to it: it is stopped and started again on another port. A program that ends, or
 * does not listen within `timeoutMs`, is handed back as it is, for the caller's own checks to judge.
 * `choosePort` picks each port to try.
 */
export async function onNamedPort(start, { attempts = 5, timeoutMs = 30_000, choosePort = freePort } = {}) {
  for (let attempt = 1; ; attempt++) {
    const port = await choosePort();
    const started = await start(port);
    const deadline = Date.now() + timeoutMs;
    let owner = listenerOf(port, started.pid);
    while (owner === null && Date.now() < deadline && !started.ended()) {
      await new Promise((r) => setTimeout(r, 50));
      owner = listenerOf(port, started.pid);
    }
    if (owner !== 'other') return { ...started, port };
    await started.stop();
    if (attempt >= attempts) throw new Error(`port ${port} was another process's at each of ${attempts} starts`);
  }
}

/** The address a starting `serve` prints on its first line ("serving http://127.0.0.1:PORT/ with data in …"). */
async function servedAddress(child, output, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const url = output.join('').match(/^serving (http:\/\/127\.0\.0\.1:\d+\/) with data in /m)?.[1];
    if (url !== undefined) return url;
    if (child.exitCode !== null || child.signalCode !== null) {
      throw new Error(`serve exited with ${child.exitCode ?? child.signalCode}:\n${output.join('')}`);
    }
    if (Date.now() > deadline) throw new Error(`serve printed no address within ${timeoutMs} ms:\n${output.join('')}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function waitUntilServing(url, child, output, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`serve exited with ${child.exitCode}:\n${output.join('')}`);
    try {
      const response = await fetch(url);
      if (response.ok) return;
    } catch {
      // Not listening yet.
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`serve did not answer at ${url} within ${timeoutMs} ms:\n${output.join('')}`);
}

/** Runs an SQL script on a catalog file with the sqlite3 program, outside the back end. */
export function runSql(file, sql) {
  execFileSync('sqlite3', [file], { input: `.timeout 60000\n${sql}` });
}

/** Rows of a query on a catalog file, each a list of column texts. */
export function querySql(file, sql) {
  const out = execFileSync('sqlite3', ['-separator', '\t', file], { input: `.timeout 60000\n${sql}` }).toString();
  return out.split('\n').filter((line) => line !== '').map((line) => line.split('\t'));
}

/**
 * Starts `lorvane-headless serve` on a free port with a fresh data folder, or on `dataDir` that an earlier
 * server left (a restart of the program); `catalogScript` (a path below the repository) makes the folder's
 * catalog file before the back end opens it, and `prepare` (called with the binary and the data folder, may
 * be async) fills the folder in any other way first; `args` are further options of serve. `port` names the
 * port to listen on, for a restart that the page must find where the server was before.
 */
export async function startServe(buildDir, { catalogScript, prepare, dataDir = tempDir('lorvane-e2e-data-'), args = [], port = 0 } = {}) {
  const binary = resolve(buildDir, 'lorvane-headless');
  statSync(binary);
  if (catalogScript) runSql(join(dataDir, 'lorvane.db'), readFileSync(join(REPO, catalogScript)));
  if (prepare) await prepare(binary, dataDir);
  const output = [];
  // The sanitizer options come from the environment (run-browser.sh), leak check included. The server picks
  // its own port and prints it, so two servers started side by side can never answer for each other.
  const child = spawn(binary, ['serve', '--data', dataDir, '--port', String(port), ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.stdout.on('data', (d) => output.push(String(d)));
  child.stderr.on('data', (d) => output.push(String(d)));
  let url;
  try {
    // A start creates and syncs a catalog: on a disk busy with other writers that alone can take seconds.
    url = await servedAddress(child, output, 60_000);
    await waitUntilServing(url, child, output, 60_000);
    const owner = listenerOf(Number(new URL(url).port), child.pid);
    if (owner !== 'mine') throw new Error(`${url} is answered by ${owner === 'other' ? 'another process' : 'nothing'}`);
  } catch (error) {
    child.kill('SIGKILL');
    throw error;
  }
  return {
    url,
    // Where the asset schemes are served ("assets at URL", the second line serve prints), ending in "/".
    get assetBase() {
      return output.join('').match(/^assets at (\S+)$/m)?.[1];
    },
    pid: child.pid,
    dataDir,
    catalog: join(dataDir, 'lorvane.db'),
    output,
    /** Calls a command directly, as the page would, and answers {status, text}. */
    async call(name, args = {}) {
      const response = await fetch(`${url}ipc/${encodeURIComponent(name)}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      });
      return { status: response.status, text: await response.text() };
    },
    /**
     * Ends the server as an interrupt does; an end other than exit code 0 (a leak report) fails. The data
     * folder is removed unless `keepData` asks for it to stay for the next start.
     */
    async stop({ keepData = false } = {}) {
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        // The sanitizer build checks the heap for leaks as it ends, which a loaded machine makes slow.
        let timer;
        await Promise.race([exited, new Promise((r) => (timer = setTimeout(r, HANG_GUARD_MS)))]);
        clearTimeout(timer);
        if (child.exitCode === null && child.signalCode === null) {
          child.kill('SIGKILL');
          await exited;
        }
      }
      if (!keepData) rmSync(dataDir, { recursive: true, force: true });
      if (child.exitCode !== 0) {
        throw new Error(`serve ended with ${child.exitCode ?? child.signalCode}:\n${output.join('').slice(-20_000)}`);
      }
    },
  };
}

/** Why a test cannot run yet: the first of the commands the back end does not have, or null. */
export async function missingCommand(serve, names) {
  for (const name of names) {
    if ((await serve.call(name)).text === `Command ${name} not found`) return `the back end has no ${name} yet`;
  }
  return null;
}

/** Scans a folder into the served catalog as the page's boot does: the watcher first, then the scan. */
export async function scanServedFolder(serve, folder) {
  for (const [name, args] of [['start_background_workers', {}], ['scan_folder', { folderPath: folder }]]) {
    const answer = await serve.call(name, args);
    if (answer.status !== 200) throw new Error(`${name}: ${answer.status} ${answer.text}`);
  }
}

/** Serves a folder of files as a plain web server does: GET only, nothing under /ipc/. */
export async function startFileServer(folder) {
  const root = resolve(folder);
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(/^\/+/, '');
    const file = join(root, path === '' ? 'index.html' : path);
    if (request.method !== 'GET' || !file.startsWith(root)) {
      response.writeHead(404).end('not found');
      return;
    }
    try {
      if (!statSync(file).isFile()) throw new Error('not a file');
    } catch {
      response.writeHead(404).end('not found');
      return;
    }
    const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };
    response.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' });
    createReadStream(file).pipe(response);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}/`, stop: () => new Promise((r) => server.close(r)) };
}

/** Debian's Chromium, headless, with a fresh profile that is removed on close. */
export async function launchBrowser() {
  const profile = tempDir('lorvane-e2e-chromium-');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1280, height: 800 },
    locale: 'ja-JP',
  });
  // Every wait for the page's state is bounded against a hang alone.
  context.setDefaultTimeout(HANG_GUARD_MS);
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export async function screenshot(page, name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, `${name}.png`) });
}

// How long a wait for a state may take before it counts as a hang: a loaded machine has taken many seconds
// for what takes a fraction of one alone, so the bound says only that the state never came.
export const HANG_GUARD_MS = 60_000;

/** Waits until `check` answers true, failing after `timeoutMs`. */
export async function assertEventually(check, timeoutMs = HANG_GUARD_MS) {
  const deadline = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > deadline) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 50));
  }
}

/**
 * Retries `check` (which may be async) until it stops throwing and answers its value; after `timeoutMs`
 * its last error fails.
 */
export async function eventually(check, timeoutMs = HANG_GUARD_MS) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > deadline) throw error;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

/**
 * Runs in the page: logs in `window[name]` each step the viewer shows (its position, on the page's clock),
 * the key presses handled, and the release's time as the keyboard stamped it.
 */
export function logViewerSteps(name) {
  const log = (window[name] = { shown: [], presses: 0, releasedAt: null, heardAt: null });
  const footer = () => document.querySelector('[data-viewer-position]')?.textContent;
  let last = footer();
  new MutationObserver(() => {
    const now = footer();
    if (now !== last && now !== undefined) log.shown.push({ at: performance.now(), position: now });
    last = now;
  }).observe(document.body, { subtree: true, childList: true, characterData: true });
  window.addEventListener('keydown', () => log.presses++, true);
  window.addEventListener(
    'keyup',
    (event) => {
      log.releasedAt = event.timeStamp;
      log.heardAt = performance.now();
    },
    true,
  );
}

/** A square picture of noise over a pattern of its own, as hard to compress as a generator's: 2.3 MB at 1536. */
export function generatorPng(seed, side = 1536) {
  const row = side * 3 + 1;
  const raw = randomBytes(row * side);
  for (let y = 0; y < side; y++) {
    raw[y * row] = 0;
    for (let x = 0; x < side * 3; x++) {
      const at = y * row + 1 + x;
      raw[at] = (((x * (seed + 3) + y * (seed + 1)) >> 4) & 0xf0) + (raw[at] & 1);
    }
  }
  return pngFromRows(side, side, raw, { texts: { prompt: JSON.stringify({ seed }) }, deflate: { level: 1 } });
}

/**
 * `count` generator-sized pictures in `folder` (gen-000.png on), four pictures each under many names
 * (`sources` holds the four): every name is an item of its own, whose picture the page fetches and decodes
 * anew. The paths, in name order.
 */
export function generatorFolder(folder, sources, count) {
  mkdirSync(folder, { recursive: true });
  mkdirSync(sources, { recursive: true });
  const made = [0, 1, 2, 3].map((seed) => {
    const file = join(sources, `source-${seed}.png`);
    writeFileSync(file, generatorPng(seed));
    return file;
  });
  return Array.from({ length: count }, (_, n) => {
    const path = join(folder, `gen-${String(n).padStart(3, '0')}.png`);
    linkSync(made[n % made.length], path);
    return path;
  });
}

/**
 * Runs in the page as `(${watchLayer})(name, kind)`: logs in `window[name]` each change of what the viewer
 * (`kind` "viewer": its position and item, and whether the item's own picture is drawn) or the comic reader
 * ("reader": its page field, and whether its pages are drawn with no turn on its way) shows, or that it
 * closed, on the wall clock once the frame that holds it has passed; the arrow presses heard and when the
 * last was, when the page heard Escape, and the item of every picture the page fetched from lor-asset.
 */
export function watchLayer(name, kind) {
  const log = (window[name] = { changes: [], presses: 0, lastPressHeardAt: null, escapeHeardAt: null, pictures: [] });
  const now = () => performance.timeOrigin + performance.now();
  const state = () => {
    if (kind === 'reader') {
      const reader = document.querySelector('[data-testid=comic-reader]');
      if (!reader) return { state: 'closed', id: null };
      const field = reader.querySelector('[data-testid=comic-page-field]')?.textContent ?? '';
      const pages = [...reader.querySelectorAll('[data-testid=comic-pages] img')];
      const drawn = pages.length > 0 && pages.every((img) => img.getAttribute('data-viewer-picture') === 'ready');
      const resting = drawn && reader.getAttribute('data-comic-turning') !== 'busy';
      return { state: `${field.split(' / ')[0]}${resting ? ' drawn' : ''}`, id: null };
    }
    const viewer = document.querySelector('[data-viewer]');
    if (!viewer) return { state: 'closed', id: null };
    const id = viewer.getAttribute('data-viewer-item');
    const position = viewer.querySelector('[data-viewer-position]')?.textContent.replace(/ /g, '') ?? '';
    const drawn = [...viewer.querySelectorAll('img[data-viewer-picture=ready]')].some((img) => img.src.includes(`id=${id}`));
    return { state: drawn ? `${position} drawn` : position, id };
  };
  let last = state().state;
  new MutationObserver(() => {
    const seen = state();
    if (seen.state === last) return;
    last = seen.state;
    requestAnimationFrame(() => setTimeout(() => log.changes.push({ at: now(), ...seen }), 0));
  }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  new PerformanceObserver((entries) => {
    for (const entry of entries.getEntries()) {
      const id = entry.name.includes('lor-asset') ? new URL(entry.name).searchParams.get('id') : null;
      if (id) log.pictures.push({ at: performance.timeOrigin + entry.startTime, id });
    }
  }).observe({ type: 'resource' });
  window.addEventListener(
    'keydown',
    (event) => {
      if (event.key.startsWith('Arrow')) {
        log.presses++;
        log.lastPressHeardAt = now();
      }
      if (event.key === 'Escape' && log.escapeHeardAt === null) log.escapeHeardAt = now();
    },
    true,
  );
}

/**
 * In a viewer log of `watchLayer`, the items shown at positions `from` to `to` (those that the steps passed
 * on their way) and, of them, the ones whose picture the page fetched. A press that finds the viewer at
 * rest is a step of its own and loads its item, and a loaded machine may hand some presses over apart; but
 * the fault this guards against loaded every item the steps showed, so most of the passed ones must stay
 * unloaded.
 */
export function passedItemsLoaded(log, from, to) {
  const passed = new Set(
    log.changes.filter((change) => {
      const position = Number(change.state.split('/')[0]);
      return position >= from && position <= to;
    }).map((change) => change.id),
  );
  const loaded = new Set(log.pictures.filter((picture) => passed.has(picture.id)).map((picture) => picture.id));
  return { passed: passed.size, loaded: loaded.size };
}

/** Resolves once the page shows the given boot phase. */
export function bootPhase(page, phase) {
  return page.waitForSelector(`[data-boot-phase="${phase}"]`);
}

/**
 * Where the page's screen shows each colour: for every name, the smallest box (in CSS pixels, right and
 * bottom exclusive) holding the pixels of a screenshot whose red, green and blue lie within [low, high], or
 * null for none. It reads what was drawn, not where the layout put the elements.
 */
export async function drawnBoxes(page, ranges) {
  const png = await page.screenshot();
  return page.evaluate(
    async ({ base64, ranges }) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const context = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
      context.drawImage(bitmap, 0, 0);
      const { data, width, height } = context.getImageData(0, 0, bitmap.width, bitmap.height);
      const scale = bitmap.width / window.innerWidth;
      const found = Object.fromEntries(Object.keys(ranges).map((name) => [name, null]));
      const entries = Object.entries(ranges);
      for (let y = 0; y < height; y++) {
        for (let x = 0; x < width; x++) {
          const i = (y * width + x) * 4;
          for (const [name, [low, high]] of entries) {
            if (data[i] < low[0] || data[i] > high[0] || data[i + 1] < low[1] || data[i + 1] > high[1]) continue;
            if (data[i + 2] < low[2] || data[i + 2] > high[2]) continue;
            const box = (found[name] ??= { left: x, top: y, right: x + 1, bottom: y + 1 });
            box.left = Math.min(box.left, x);
            box.top = Math.min(box.top, y);
            box.right = Math.max(box.right, x + 1);
            box.bottom = Math.max(box.bottom, y + 1);
          }
        }
      }
      for (const box of Object.values(found)) if (box) for (const side of Object.keys(box)) box[side] /= scale;
      return found;
    },
    { base64: png.toString('base64'), ranges },
  );
}

/** A new page of the browser at the server's `url`, once booted to ready and showing `selector`. */
export async function openBootedPage(browser, url, selector) {
  const page = await browser.context.newPage();
  await page.goto(url);
  await bootPhase(page, 'ready');
  await page.waitForSelector(selector);
  return page;
}
