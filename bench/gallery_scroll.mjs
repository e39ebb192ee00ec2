// Scrolling the gallery through a generated catalog of 1,000,000 items in Debian's Chromium against
// `lorvane-headless serve`: top to bottom in large steps, then from the top with the wheel. Reports the
// frame times (requestAnimationFrame deltas), the long tasks, the catalog-window calls the page made against
// those its 20 %/80 % rule asks for, the frames whose viewport showed no tile, and the memory (PSS) of serve
// and of the browser's processes, with the load average of the machine beside them.
//
// Every item has a real picture: the catalog's thousand folders are links to one folder of a thousand small
// PNG files, so no tile waits on a missing file or its retries.
//
// Usage: node bench/gallery_scroll.mjs BUILD_DIR [--items=N] [--step=VIEWPORTS] [--wheel-events=N]
//        [--wheel-delta=PX] [--layout=Tile|Masonry|River] [--json=FILE]
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, pngBytes, querySql, startServe, tempDir } from '../tests/e2e/support.mjs';

const args = process.argv.slice(2);
const buildDir = args.find((a) => !a.startsWith('--'));
if (!buildDir) {
  console.error('usage: node bench/gallery_scroll.mjs BUILD_DIR [--items=N] [--step=VIEWPORTS] [--wheel-events=N] ...');
  process.exit(2);
}
const option = (name, fallback) => {
  const found = args.find((a) => a.startsWith(`--${name}=`));
  return found ? found.slice(name.length + 3) : fallback;
};
const ITEMS = Number(option('items', 1_000_000));
const STEP_VIEWPORTS = Number(option('step', 16));
const WHEEL_EVENTS = Number(option('wheel-events', 1500));
const WHEEL_DELTA = Number(option('wheel-delta', 400));
const LAYOUT = option('layout', 'Tile');
const JSON_OUT = option('json', null);
const PER_FOLDER = 1000;
const WINDOW = 2000;

const loadavg = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const log = (text) => console.log(`[${new Date().toISOString().slice(11, 19)}] ${text}`);

// ---- The catalog ------------------------------------------------------------------------------------

const itemId = (path) => createHash('md5').update(path.replace(/\\/g, '/').replace(/\/+$/, '').toLowerCase()).digest('hex');
const fileName = (f) => `p${String(f).padStart(6, '0')}.png`;
const pictureSize = (f) => [64 + (f % 5) * 24, 64 + ((f * 7) % 4) * 24];

/** The library on disk: one folder of pictures and a link to it per catalog folder. */
function makeLibrary(root, folders) {
  const pictures = join(root, 'pictures');
  mkdirSync(pictures, { recursive: true });
  const files = Math.min(PER_FOLDER, ITEMS);
  for (let f = 0; f < files; f++) {
    const [w, h] = pictureSize(f);
    writeFileSync(join(pictures, fileName(f)), pngBytes(w, h, [(f * 53) % 256, (f * 97) % 256, (f * 29) % 256]));
  }
  for (let d = 0; d < folders; d++) symlinkSync(pictures, join(root, `set${d}`));
}

/**
 * The catalog rows, in a catalog file the back end made: ids computed here (MD5 of the lower-cased path, as
 * the scan writes them), everything else by SQL from the item number. Item 0 is the newest, so the date
 * order is the item order. All items are analysed without generation metadata (`has_metadata` 2): nothing
 * waits for the analysis worker.
 */
function makeCatalog(binary, dataDir, root) {
  const folders = Math.ceil(ITEMS / PER_FOLDER);
  const settings = JSON.parse(execFileSync(binary, ['call', 'get_app_settings', '{}', '--data', dataDir]).toString());
  // A quick rescan at start-up would walk the library while the figures are taken.
  Object.assign(settings, { quick_scan_on_startup: false, layout_mode: LAYOUT });
  execFileSync(binary, ['call', 'save_app_settings', JSON.stringify({ settings }), '--data', dataDir]);
  makeLibrary(root, folders);
  const csv = join(dataDir, 'ids.csv');
  const lines = new Array(ITEMS);
  for (let n = 0; n < ITEMS; n++) lines[n] = `${itemId(join(root, `set${Math.floor(n / PER_FOLDER)}`, fileName(n % PER_FOLDER)))},${n}`;
  writeFileSync(csv, lines.join('\n') + '\n');
  const sizes = Array.from({ length: 5 }, (_, i) => 64 + i * 24);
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
       CASE (n % ${PER_FOLDER}) % 5 ${sizes.map((s, i) => `WHEN ${i} THEN ${s}`).join(' ')} END,
       CASE ((n % ${PER_FOLDER}) * 7) % 4 ${sizes.slice(0, 4).map((s, i) => `WHEN ${i} THEN ${s}`).join(' ')} END,
       2, CASE WHEN n % 97 = 0 THEN 1 ELSE 0 END, 0
FROM ids ORDER BY n;
INSERT INTO watched_folders (path, is_recursive, added_at) VALUES ('${quoted}', 1, strftime('%s', 'now'));
COMMIT;
PRAGMA wal_checkpoint(TRUNCATE);
`,
  });
  rmSync(csv);
  const [[count]] = querySql(join(dataDir, 'lorvane.db'), 'SELECT count(*) FROM items;');
  if (Number(count) !== ITEMS) throw new Error(`the catalog holds ${count} items, not ${ITEMS}`);
}

// ---- Memory ----------------------------------------------------------------------------------------

function children() {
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

function subtree(root, parents) {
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
function pssKiB(pid) {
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

const mib = (kib) => Math.round((kib / 1024) * 10) / 10;

/** PSS of serve and of every other process below this one (the browser and its helpers), in MiB. */
function memory(servePid) {
  const parents = children();
  const serve = pssKiB(servePid);
  const serveTree = new Set(subtree(servePid, parents));
  const browserPids = subtree(process.pid, parents).filter((pid) => pid !== process.pid && !serveTree.has(pid));
  const browser = { pss: 0, anon: 0, file: 0 };
  const byKind = {};
  for (const pid of browserPids) {
    const one = pssKiB(pid);
    for (const key of Object.keys(browser)) browser[key] += one[key];
    let kind = 'browser';
    try {
      kind = /--type=([\w-]+)/.exec(readFileSync(`/proc/${pid}/cmdline`, 'utf8'))?.[1] ?? 'browser';
    } catch {
      // Gone meanwhile.
    }
    byKind[kind] = mib((byKind[kind] ?? 0) * 1024 + one.pss);
  }
  return {
    serve_mib: mib(serve.pss),
    serve_anon_mib: mib(serve.anon),
    serve_file_mib: mib(serve.file),
    browser_mib: mib(browser.pss),
    browser_anon_mib: mib(browser.anon),
    browser_processes: browserPids.length,
    browser_by_kind_mib: byKind,
    total_mib: mib(serve.pss + browser.pss),
  };
}

// ---- The page's side -------------------------------------------------------------------------------

// Installed before the page's own scripts: frame times, long tasks, empty viewports and every catalog
// window the page asked for and got, each with the page's clock.
function instrument() {
  const probe = (window.__probe = { frames: [], empty: [], longTasks: [], windows: [], phase: 'load' });
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) probe.longTasks.push({ start: entry.startTime, duration: entry.duration, phase: probe.phase });
  }).observe({ type: 'longtask', buffered: true });
  const onFrame = (now) => {
    probe.frames.push({ t: now, phase: probe.phase });
    const grid = document.querySelector('[data-testid="gallery-grid"]');
    if (grid && probe.windows.length > 0) {
      // The tiles' own positions (their transforms), so the check forces no layout of its own.
      const top = grid.scrollTop;
      const bottom = top + grid.clientHeight;
      let shown = false;
      for (const tile of grid.querySelectorAll('[data-tile-id]')) {
        const match = /translate\(([-\d.]+)px, ([-\d.]+)px\)/.exec(tile.style.transform);
        const y = match ? Number(match[2]) : NaN;
        if (y + parseFloat(tile.style.height) > top && y < bottom) {
          shown = true;
          break;
        }
      }
      probe.empty.push(!shown);
    } else {
      probe.empty.push(null);
    }
    requestAnimationFrame(onFrame);
  };
  requestAnimationFrame(onFrame);
  const fetchBefore = window.fetch;
  // Only the latest window keeps its ids: each call records where its anchor stood in the window it was
  // made from and in the one it brought.
  let latest = null;
  window.fetch = async (input, init) => {
    const url = String(input instanceof Request ? input.url : input);
    if (!url.endsWith('/ipc/get_catalog_window')) return fetchBefore(input, init);
    const before = latest;
    const sent = JSON.parse(init.body);
    const response = await fetchBefore(input, init);
    if (!response.ok) return response;
    const body = await response.clone().arrayBuffer();
    const view = new DataView(body);
    const length = view.getUint32(0, true);
    const header = JSON.parse(new TextDecoder().decode(new Uint8Array(body, 4, length)));
    const ids = [];
    for (let at = 4 + length; at + 32 <= body.byteLength; at += 32) {
      let id = '';
      for (let i = 0; i < 16; i++) id += view.getUint8(at + i).toString(16).padStart(2, '0');
      ids.push(id);
    }
    latest = { offset: header.offset, total: header.total_count, ids };
    probe.windows.push({
      at: performance.now(),
      phase: probe.phase,
      anchorId: sent.anchorId,
      targetRatio: sent.targetRatio,
      refresh: sent.refresh,
      offset: header.offset,
      total: header.total_count,
      count: ids.length,
      before: before && {
        offset: before.offset,
        total: before.total,
        count: before.ids.length,
        anchorAt: sent.anchorId ? before.ids.indexOf(sent.anchorId) : -1,
      },
      anchorAfter: sent.anchorId ? ids.indexOf(sent.anchorId) : -1,
    });
    return response;
  };
}

/**
 * Scrolls down by `step` viewports every other frame until the last window's bottom, in the page itself.
 * Each step is a task of its own after a frame, as a dragged scroll bar's move is, so the frame after it is
 * the first that can show the new place; the frame after that must show tiles.
 */
function scrollInSteps({ step, limitMs }) {
  return new Promise((resolve) => {
    const probe = window.__probe;
    const grid = document.querySelector('[data-testid="gallery-grid"]');
    const started = performance.now();
    let frame = 0;
    const tick = () => {
      const last = probe.windows[probe.windows.length - 1];
      const atEnd = last.offset + last.count >= last.total && grid.scrollTop + grid.clientHeight >= grid.scrollHeight - 1;
      if (atEnd || performance.now() - started > limitMs) {
        resolve({ atEnd, ms: performance.now() - started });
        return;
      }
      if (frame++ % 2 === 0) setTimeout(() => (grid.scrollTop += step * grid.clientHeight), 0);
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
}

// ---- Figures ---------------------------------------------------------------------------------------

const percentile = (sorted, p) => (sorted.length === 0 ? NaN : sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))]);

function frameFigures(frames, phase) {
  const times = frames.filter((f) => f.phase === phase).map((f) => f.t);
  const deltas = [];
  for (let i = 1; i < times.length; i++) deltas.push(times[i] - times[i - 1]);
  deltas.sort((a, b) => a - b);
  return {
    frames: times.length,
    p50_ms: percentile(deltas, 50),
    p95_ms: percentile(deltas, 95),
    p99_ms: percentile(deltas, 99),
    max_ms: deltas[deltas.length - 1] ?? NaN,
  };
}

/**
 * The window calls of one phase against the rule: every shift (a call with an anchor and no refresh) must
 * come from an anchor inside the first or last fifth of the window it was made in, with items beyond that
 * end; no (offset, direction) may be asked twice; and a phase that scrolled down to the end must have left
 * every window but the last by exactly one "next" shift.
 */
function shiftFigures(windows, phase, scrolledToEnd) {
  const calls = windows.filter((w) => w.phase === phase);
  const faults = [];
  const seen = new Set();
  let next = 0;
  let prev = 0;
  let other = 0;
  for (const w of calls) {
    const shift = w.anchorId && !w.refresh && w.targetRatio === null;
    if (!shift) {
      other++;
      continue;
    }
    const before = w.before;
    if (!before) {
      faults.push(`a shift with no window before it (offset ${w.offset})`);
      continue;
    }
    const { anchorAt: position, count } = before;
    let direction = null;
    if (position >= 0 && position < count * 0.2 && before.offset > 0) direction = 'prev';
    if (position > count * 0.8 && before.offset + count < before.total) direction = 'next';
    if (direction === null) faults.push(`a shift from position ${position} of ${count} at offset ${before.offset} of ${before.total}`);
    else if (direction === 'next') next++;
    else prev++;
    const key = `${before.offset}:${direction}`;
    if (seen.has(key)) faults.push(`a second ${direction} shift from offset ${before.offset}`);
    seen.add(key);
    if (w.anchorAfter < 0) faults.push(`the window after a shift from offset ${before.offset} lacks its anchor`);
  }
  // Each call was made from the window before it (none skipped, none made from a stale one).
  calls.forEach((w, i) => {
    const from = i === 0 ? windows[windows.indexOf(w) - 1] : calls[i - 1];
    if (from && w.before && w.before.offset !== from.offset) faults.push(`a call made from offset ${w.before.offset} while ${from.offset} was shown`);
  });
  // Scrolling down through the whole catalog leaves each window but the last by one "next" shift: the
  // window the phase started in and every one a call brought.
  const visited = calls.length + 1;
  const expectedNext = scrolledToEnd ? visited - 1 : null;
  if (expectedNext !== null && next !== expectedNext) faults.push(`${next} "next" shifts for ${visited} windows`);
  const last = calls.at(-1);
  if (scrolledToEnd && last && last.offset + last.count !== last.total) faults.push('the last window does not end the catalog');
  return { calls: calls.length, windows_visited: visited, next_shifts: next, expected_next_shifts: expectedNext, prev_shifts: prev, other_calls: other, faults };
}

function emptyFigures(probe, phase) {
  let run = 0;
  let longest = 0;
  let emptyFrames = 0;
  let runsOverOne = 0;
  probe.frames.forEach((frame, i) => {
    if (frame.phase !== phase) return;
    if (probe.empty[i] === true) {
      run++;
      emptyFrames++;
      if (run === 2) runsOverOne++;
      longest = Math.max(longest, run);
    } else {
      run = 0;
    }
  });
  return { empty_frames: emptyFrames, longest_empty_run: longest, runs_over_one_frame: runsOverOne };
}

function taskFigures(tasks, phase) {
  const mine = tasks.filter((t) => t.phase === phase).map((t) => t.duration).sort((a, b) => b - a);
  return { long_tasks: mine.length, longest_task_ms: mine[0] ?? 0, over_50ms: mine.filter((d) => d > 50).length, top5_ms: mine.slice(0, 5).map((d) => Math.round(d)) };
}

// ---- The run ---------------------------------------------------------------------------------------

const library = tempDir('lorvane-bench-scroll-');
const root = join(library, 'library');
let serve;
let browser;
const report = { items: ITEMS, layout: LAYOUT, step_viewports: STEP_VIEWPORTS, wheel_events: WHEEL_EVENTS, wheel_delta_px: WHEEL_DELTA, load_average: {} };
try {
  report.load_average.start = loadavg();
  log(`generating ${ITEMS.toLocaleString('en')} items (load ${report.load_average.start})`);
  let made = 0;
  serve = await startServe(buildDir, {
    prepare: (binary, dataDir) => {
      const started = Date.now();
      makeCatalog(binary, dataDir, root);
      made = Date.now() - started;
    },
  });
  report.catalog_generation_s = made / 1000;
  log(`catalog made in ${(made / 1000).toFixed(1)} s; serve at ${serve.url}`);
  browser = await launchBrowser();
  const memorySamples = [];
  const sampler = setInterval(() => memorySamples.push(memory(serve.pid)), 2000);

  const page = await browser.context.newPage();
  await page.addInitScript(instrument);
  const cdp = await browser.context.newCDPSession(page);
  await cdp.send('Performance.enable');
  // The page's own heap after a collection and its document, beside the processes' PSS.
  const pageMetrics = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    const { metrics } = await cdp.send('Performance.getMetrics');
    const value = (name) => metrics.find((m) => m.name === name)?.value ?? 0;
    return { js_heap_used_mib: mib(value('JSHeapUsedSize') / 1024), js_heap_total_mib: mib(value('JSHeapTotalSize') / 1024), dom_nodes: value('Nodes') };
  };
  const loadStarted = Date.now();
  await page.goto(serve.url);
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="gallery-grid"] [data-tile-id] img').length > 0, null, { timeout: 120_000 });
  await page.waitForFunction(
    () => [...document.querySelectorAll('[data-testid="gallery-grid"] [data-tile-id] img')].every((img) => img.complete && img.naturalWidth > 0),
    null,
    { timeout: 60_000 },
  );
  report.first_screen_s = (Date.now() - loadStarted) / 1000;
  await page.waitForTimeout(1000);
  report.memory_first_screen = { ...memory(serve.pid), page: await pageMetrics() };
  log(`first screen with its pictures after ${report.first_screen_s} s; ${JSON.stringify(report.memory_first_screen)}`);

  // 1. Large steps from the top to the bottom of the catalog.
  await page.evaluate(() => (window.__probe.phase = 'steps'));
  report.load_average.steps_start = loadavg();
  const steps = await page.evaluate(scrollInSteps, { step: STEP_VIEWPORTS, limitMs: 3_600_000 });
  report.load_average.steps_end = loadavg();
  report.steps = { reached_end: steps.atEnd, seconds: steps.ms / 1000 };
  await page.waitForTimeout(1500);
  report.memory_at_bottom = { ...memory(serve.pid), page: await pageMetrics() };
  log(`steps: end ${steps.atEnd} after ${(steps.ms / 1000).toFixed(1)} s; ${JSON.stringify(report.memory_at_bottom)}`);

  const stepFigures = await page.evaluate(() => {
    const probe = window.__probe;
    return { frames: probe.frames, empty: probe.empty, longTasks: probe.longTasks, windows: probe.windows };
  });
  report.steps.frames = frameFigures(stepFigures.frames, 'steps');
  report.steps.tasks = taskFigures(stepFigures.longTasks, 'steps');
  report.steps.windows = shiftFigures(stepFigures.windows, 'steps', steps.atEnd);
  report.steps.empty = emptyFigures(stepFigures, 'steps');
  report.load = { tasks: taskFigures(stepFigures.longTasks, 'load') };

  // 2. From the top again, with the wheel over the grid: never "fast", so every tile passed loads.
  await page.evaluate(() => (window.__probe.phase = 'reload'));
  await page.reload();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="gallery-grid"] [data-tile-id] img').length > 0, null, { timeout: 120_000 });
  await page.waitForTimeout(1000);
  await page.evaluate(() => (window.__probe.phase = 'wheel'));
  const box = await page.locator('[data-testid="gallery-grid"]').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  report.load_average.wheel_start = loadavg();
  const wheelStarted = Date.now();
  for (let i = 0; i < WHEEL_EVENTS; i++) {
    await page.mouse.wheel(0, WHEEL_DELTA);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  }
  await page.waitForTimeout(1500);
  report.load_average.wheel_end = loadavg();
  report.wheel = { seconds: (Date.now() - wheelStarted) / 1000 };
  report.memory_after_wheel = { ...memory(serve.pid), page: await pageMetrics() };
  clearInterval(sampler);

  // The reload started a new probe: the steps' figures were read before it.
  const wheelProbe = await page.evaluate(() => window.__probe);
  report.wheel.reached_offset = wheelProbe.windows.at(-1)?.offset ?? 0;
  report.wheel.frames = frameFigures(wheelProbe.frames, 'wheel');
  report.wheel.tasks = taskFigures(wheelProbe.longTasks, 'wheel');
  report.wheel.windows = shiftFigures(wheelProbe.windows, 'wheel', false);
  report.wheel.empty = emptyFigures(wheelProbe, 'wheel');
  report.memory_peak = memorySamples.reduce((a, b) => (b.total_mib > a.total_mib ? b : a), report.memory_first_screen);
  report.load_average.end = loadavg();
  log(JSON.stringify(report, null, 2));
  if (JSON_OUT) writeFileSync(JSON_OUT, JSON.stringify(report, null, 2));
} finally {
  await browser?.close();
  await serve?.stop();
  rmSync(library, { recursive: true, force: true });
}
