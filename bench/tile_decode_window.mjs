// Large pictures in the real window's gallery (GTK + WebKitGTK under Xvfb): a folder of ordinary pictures
// with a few flat upscales among them (16384 × 16384 PNGs unless --side says otherwise) is scrolled to bring
// the upscales into view, and then, once a second while their tiles decode, a key is pressed through
// WebKitWebDriver. Reports how long each key took to reach the page, the longest gap of a 20 ms timer of the
// page meanwhile, and when the ordinary tiles in view and the upscales were drawn. The program must allow
// automation (the debug preset's build does). It reports figures; it does not fail on them.
//
// Usage: node bench/tile_decode_window.mjs BUILD_DIR [--ordinary=100] [--large=4] [--side=16384]
//        [--seconds=15] [--json=FILE]
import { execFileSync } from 'node:child_process';
import { copyFileSync, linkSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { itemId, pngBytes, tempDir } from '../tests/e2e/support.mjs';
import { loadavg, log, scriptArgs } from './scale_catalog.mjs';
import { attach, startDisplay, startWindow, stopWindow, until, windowBuild } from './window_session.mjs';

const { buildDir, option } = scriptArgs('usage: node bench/tile_decode_window.mjs BUILD_DIR [--ordinary=100] [--large=4] [--side=16384] ...');
const ORDINARY = Number(option('ordinary', 100));
const LARGE = Number(option('large', 4));
const SIDE = Number(option('side', 16384));
const SECONDS = Number(option('seconds', 15));
const JSON_OUT = option('json', null);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const name = (n, suffix = '') => `p${String(n).padStart(4, '0')}${suffix}.png`;

/** A flat PNG of side × side, written row by row: its raw rows would not fit in memory at once. */
function writeFlatPng(path, side) {
  execFileSync('python3', [
    '-c',
    `import struct, sys, zlib
side = int(sys.argv[2])
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
row = b'\\x00' + bytes((90, 140, 200)) * side
packer = zlib.compressobj(6)
with open(sys.argv[1], 'wb') as out:
    out.write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', side, side, 8, 2, 0, 0, 0)))
    parts = []
    for _ in range(side):
        parts.append(packer.compress(row))
    parts.append(packer.flush())
    out.write(chunk(b'IDAT', b''.join(parts)) + chunk(b'IEND', b''))`,
    path,
    String(side),
  ]);
}

// What the page records: the keys as they arrive (wall clock, comparable with this script's), the longest
// gap of a 20 ms timer, and whether the tiles in view have drawn their pictures.
const PROBE = `if (!window.__decodeProbe) {
    const probe = (window.__decodeProbe = { keys: [], lastTick: performance.now(), longestGap: 0 });
    window.addEventListener('keydown', () => probe.keys.push(Date.now()), true);
    setInterval(() => {
      const now = performance.now();
      probe.longestGap = Math.max(probe.longestGap, now - probe.lastTick);
      probe.lastTick = now;
    }, 20);
  }
  return true;`;

const inView = (largeIds) => `const largeIds = new Set(${JSON.stringify(largeIds)});
  const grid = document.querySelector('[data-testid="gallery-grid"]');
  const top = grid.scrollTop, bottom = top + grid.clientHeight;
  const tiles = [...grid.querySelectorAll('[data-tile-id]')].filter((tile) => {
    const m = /translate\\(([-\\d.]+)px, ([-\\d.]+)px\\)/.exec(tile.style.transform);
    const y = m ? Number(m[2]) : NaN;
    return y + parseFloat(tile.style.height) > top && y < bottom;
  });
  const drawn = (tile) => { const img = tile.querySelector('img'); return Boolean(img && img.complete && img.naturalWidth > 0); };
  const large = (tile) => largeIds.has(tile.getAttribute('data-tile-id'));
  return {
    ordinary: tiles.filter((t) => !large(t)).length,
    ordinaryDrawn: tiles.filter((t) => !large(t) && drawn(t)).length,
    large: tiles.filter(large).length,
    largeDrawn: tiles.filter((t) => large(t) && drawn(t)).length,
    keys: window.__decodeProbe.keys.length,
    longestGap: window.__decodeProbe.longestGap,
  };`;

const build = windowBuild(buildDir);
const work = tempDir('lorvane-bench-decode-');
const helpers = [];
let app = null;
const report = { ordinary: ORDINARY, large: LARGE, side: SIDE, load_average: { start: loadavg() } };
try {
  const appDir = join(work, 'app');
  const folder = join(work, 'pictures');
  mkdirSync(appDir, { recursive: true });
  mkdirSync(folder, { recursive: true });
  copyFileSync(join(build, 'lorvane'), join(appDir, 'lorvane'));
  for (let n = 0; n < ORDINARY; n++) writeFileSync(join(folder, name(n)), pngBytes(1024, 1024, [(n * 53) % 256, (n * 97) % 256, 120]));
  // The upscales sit together in the middle of the name order, each beside ordinary pictures.
  const middle = Math.floor(ORDINARY / 2);
  log(`writing ${LARGE} flat PNGs of ${SIDE} × ${SIDE}`);
  writeFlatPng(join(folder, name(middle, 'L')), SIDE);
  for (let n = 1; n < LARGE; n++) linkSync(join(folder, name(middle, 'L')), join(folder, name(middle + n, 'L')));
  const largeIds = Array.from({ length: LARGE }, (_, n) => itemId(join(folder, name(middle + n, 'L'))));
  const IN_VIEW = inView(largeIds);

  const headless = join(build, 'lorvane-headless');
  const data = join(appDir, 'data');
  const settings = JSON.parse(execFileSync(headless, ['call', 'get_app_settings', '{}', '--data', data]).toString());
  Object.assign(settings, { quick_scan_on_startup: false, sort_by: 'name_asc', layout_mode: 'Tile', grid_size: 'medium' });
  execFileSync(headless, ['call', 'save_app_settings', JSON.stringify({ settings }), '--data', data]);
  execFileSync(headless, ['call', 'scan_folder', JSON.stringify({ folderPath: folder }), '--data', data], { stdio: 'ignore' });
  log(`folder of ${ORDINARY + LARGE} pictures catalogued (load ${loadavg()})`);

  const window = await startWindow(join(appDir, 'lorvane'), await startDisplay(helpers));
  app = window.app;
  const page = await attach(window.inspectorPort, helpers);
  await until('the first tiles', () => page.run(`return document.querySelectorAll('[data-tile-id] img').length > 0`), 120_000);
  await page.run(PROBE);
  // The first screen settles before the scroll, so that its own loads are not counted.
  await until('the first screen drawn', async () => {
    const view = await page.run(IN_VIEW);
    return view.ordinary > 0 && view.ordinaryDrawn === view.ordinary;
  }, 120_000);

  // Scrolls the first upscale's tile to the top of the grid, marking the upscales' tiles for the probe.
  const scrolled = await page.run(`const grid = document.querySelector('[data-testid="gallery-grid"]');
    const target = grid.querySelector('[data-tile-id="${largeIds[0]}"]');
    const all = [...grid.querySelectorAll('[data-tile-id]')];
    if (!target) {
      grid.scrollTop = grid.scrollHeight / 2 - grid.clientHeight / 2;
      return { found: false, scrollTop: grid.scrollTop, tiles: all.length };
    }
    const m = /translate\\(([-\\d.]+)px, ([-\\d.]+)px\\)/.exec(target.style.transform);
    grid.scrollTop = Math.max(0, Number(m[2]) - 40);
    return { found: true, scrollTop: grid.scrollTop, tiles: all.length };`);
  const scrolledAt = Date.now();
  log(`scrolled: ${JSON.stringify(scrolled)}`);

  const keys = [];
  const samples = [];
  let ordinaryDrawnAt = null;
  let largeDrawnAt = null;
  for (let second = 0; second < SECONDS; second++) {
    // Pressed on time whatever the page is doing: the wait for the page comes after.
    const pressedAt = Date.now();
    await page.actions([{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }] }]);
    const view = await until('the key in the page', async () => {
      const now = await page.run(IN_VIEW);
      return now.keys > second ? now : null;
    }, 120_000);
    const received = await page.run(`return window.__decodeProbe.keys[${second}]`);
    keys.push((received - pressedAt) / 1000);
    samples.push({ at_s: (Date.now() - scrolledAt) / 1000, ...view });
    if (ordinaryDrawnAt === null && view.ordinary > 0 && view.ordinaryDrawn === view.ordinary) ordinaryDrawnAt = (Date.now() - scrolledAt) / 1000;
    if (largeDrawnAt === null && view.large > 0 && view.largeDrawn === view.large) largeDrawnAt = (Date.now() - scrolledAt) / 1000;
    log(`key ${second + 1}: reached the page after ${keys.at(-1).toFixed(3)} s; ${JSON.stringify(view)}`);
    await sleep(Math.max(0, 1000 - (Date.now() - pressedAt)));
  }
  report.key_seconds = keys;
  report.key_seconds_max = Math.max(...keys);
  report.longest_timer_gap_ms = samples.at(-1)?.longestGap ?? null;
  report.ordinary_in_view_drawn_after_s = ordinaryDrawnAt;
  report.large_in_view_drawn_after_s = largeDrawnAt;
  report.samples = samples;
  report.load_average.end = loadavg();
  log(
    `keys: max ${report.key_seconds_max.toFixed(3)} s; longest timer gap ${Math.round(report.longest_timer_gap_ms)} ms; ` +
      `ordinary tiles in view drawn after ${ordinaryDrawnAt ?? 'never'} s; upscales after ${largeDrawnAt ?? 'not within the run'} s`,
  );
  if (JSON_OUT) writeFileSync(JSON_OUT, JSON.stringify(report, null, 2));
} catch (error) {
  console.error(error);
  process.exitCode = 1;
} finally {
  await stopWindow(app, helpers);
  rmSync(work, { recursive: true, force: true });
}
