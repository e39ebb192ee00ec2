// The memory of the real window (GTK + WebKitGTK under Xvfb) with a generated catalog of 1,000,000 items
// open: the PSS of the program and of every process below it (WebKit's web and network processes and
// their helpers), at the first screen with its pictures, while the grid is scrolled through the catalog in
// large steps (fast: no pictures load), once the view has settled with its pictures where the steps ended,
// then while it is scrolled on as a wheel does (every picture passed loads) and once that has settled; the
// program's share of the mapped catalog file is given apart. The page is
// driven through WebKitWebDriver attached to the window's inspector port, so the program must be built with
// LORVANE_AUTOMATION (run-window-memory.sh builds one).
//
// Usage: node bench/window_memory.mjs BUILD_DIR [--items=N] [--step-seconds=S] [--step=VIEWPORTS]
//        [--wheel-seconds=S] [--wheel-delta=PX] [--layout=Tile|Masonry|River] [--json=FILE]
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { freePort, tempDir } from '../tests/e2e/support.mjs';
import { children, loadavg, log, makeCatalog, scriptArgs, mib, pssKiB, subtree } from './scale_catalog.mjs';

const { buildDir, option } = scriptArgs('usage: node bench/window_memory.mjs BUILD_DIR [--items=N] [--step-seconds=S] [--step=VIEWPORTS] ...');
const ITEMS = Number(option('items', 1_000_000));
const STEP_SECONDS = Number(option('step-seconds', 60));
const STEP_VIEWPORTS = Number(option('step', 4));
const WHEEL_SECONDS = Number(option('wheel-seconds', 30));
const WHEEL_DELTA = Number(option('wheel-delta', 400));
const LAYOUT = option('layout', 'Tile');
const JSON_OUT = option('json', null);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- Memory ----------------------------------------------------------------------------------------

const comm = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
};

/** The PSS of a process's maps of the catalog file, in KiB. */
function catalogMapKiB(pid) {
  let kib = 0;
  let catalog = false;
  try {
    for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
      if (/^[0-9a-f]+-[0-9a-f]+ /.test(line)) catalog = line.endsWith('/lorvane.db');
      else if (catalog && line.startsWith('Pss:')) kib += Number(/(\d+)/.exec(line)[1]);
    }
  } catch {
    // Gone meanwhile.
  }
  return kib;
}

/** PSS of the program and every process below it, whole and by process name, in MiB. */
function memory(appPid) {
  const whole = { pss: 0, anon: 0, file: 0 };
  const byProcess = {};
  for (const pid of subtree(appPid, children())) {
    const one = pssKiB(pid);
    if (one.pss === 0) continue;
    for (const key of Object.keys(whole)) whole[key] += one[key];
    const name = pid === appPid ? 'lorvane' : comm(pid);
    const entry = (byProcess[name] ??= { pss: 0, anon: 0, file: 0, processes: 0 });
    for (const key of Object.keys(whole)) entry[key] += one[key];
    entry.processes++;
  }
  const shown = {};
  for (const [name, e] of Object.entries(byProcess)) {
    shown[name] = { pss_mib: mib(e.pss), anon_mib: mib(e.anon), file_mib: mib(e.file), processes: e.processes };
  }
  const catalog = catalogMapKiB(appPid);
  return {
    total_mib: mib(whole.pss),
    anon_mib: mib(whole.anon),
    file_mib: mib(whole.file),
    catalog_map_mib: mib(catalog),
    without_catalog_map_mib: mib(whole.pss - catalog),
    by_process: shown,
  };
}

// ---- The driver ------------------------------------------------------------------------------------

async function webdriver(port, method, path, body) {
  const response = await fetch(`http://127.0.0.1:${port}${path}`, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await response.json();
  if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value)}`);
  return answer.value;
}

/** A session on the running program, through its inspector port. */
async function attach(inspectorPort, helpers) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, `--target=127.0.0.1:${inspectorPort}`], { stdio: 'ignore' });
  helpers.push(driver);
  for (let i = 0; i < 200; i++) {
    try {
      const { sessionId } = await webdriver(port, 'POST', '/session', { capabilities: { alwaysMatch: {} } });
      await webdriver(port, 'POST', `/session/${sessionId}/timeouts`, { script: 120_000 });
      const run = (script) => webdriver(port, 'POST', `/session/${sessionId}/execute/sync`, { script, args: [] });
      const runAsync = (script) => webdriver(port, 'POST', `/session/${sessionId}/execute/async`, { script, args: [] });
      return { run, runAsync };
    } catch {
      await sleep(100);
    }
  }
  throw new Error('WebKitWebDriver did not attach to the window');
}

async function until(what, check, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    let value = null;
    try {
      value = await check();
    } catch {
      // The page may be loading.
    }
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${what}: not within ${timeoutMs / 1000} s`);
    await sleep(200);
  }
}

const PICTURES_SHOWN = `const grid = document.querySelector('[data-testid="gallery-grid"]');
  if (!grid) return false;
  const top = grid.scrollTop, bottom = top + grid.clientHeight;
  const onScreen = [...grid.querySelectorAll('[data-tile-id]')].filter((tile) => {
    const m = /translate\\(([-\\d.]+)px, ([-\\d.]+)px\\)/.exec(tile.style.transform);
    const y = m ? Number(m[2]) : NaN;
    return y + parseFloat(tile.style.height) > top && y < bottom;
  });
  return onScreen.length > 0 && onScreen.every((tile) => { const img = tile.querySelector('img'); return img && img.complete && img.naturalWidth > 0; });`;

// Counts the page's catalog-window calls from here on: the commands go through fetch in the window too.
const COUNT_WINDOWS = `if (!window.__windowCalls) {
    window.__windowCalls = 0;
    const before = window.fetch;
    window.fetch = (input, init) => {
      if (String(input instanceof Request ? input.url : input).endsWith('/ipc/get_catalog_window')) window.__windowCalls++;
      return before(input, init);
    };
  }
  return true;`;

/** Runs `move` (script text over `grid`) every other frame for `ms`; answers the window calls made so far. */
const moveFor = (move, ms) => `const done = arguments[arguments.length - 1];
  const grid = document.querySelector('[data-testid="gallery-grid"]');
  const started = performance.now();
  let frame = 0;
  const tick = () => {
    if (performance.now() - started > ${ms}) {
      done({ calls: window.__windowCalls, scrollTop: grid.scrollTop });
      return;
    }
    if (frame++ % 2 === 0) { ${move} }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`;

/** Large steps, each a task of its own as a dragged scroll bar's move is. */
const scrollFor = (step, ms) => moveFor(`setTimeout(() => (grid.scrollTop += ${step} * grid.clientHeight), 0);`, ms);

/** Wheel-sized moves, each after a wheel event as a wheel's is. */
const wheelFor = (delta, ms) =>
  moveFor(`grid.dispatchEvent(new WheelEvent('wheel', { deltaY: ${delta}, bubbles: true })); grid.scrollTop += ${delta};`, ms);

// ---- The run ---------------------------------------------------------------------------------------

const build = resolve(buildDir);
for (const binary of ['lorvane', 'lorvane-headless']) {
  if (!existsSync(join(build, binary))) throw new Error(`${join(build, binary)} was not built`);
}
const work = tempDir('lorvane-bench-window-');
const helpers = [];
let app = null;
const report = {
  items: ITEMS,
  layout: LAYOUT,
  step_viewports: STEP_VIEWPORTS,
  step_seconds: STEP_SECONDS,
  wheel_seconds: WHEEL_SECONDS,
  wheel_delta_px: WHEEL_DELTA,
  load_average: {},
};
try {
  report.load_average.start = loadavg();
  // The data folder sits beside the executable, so the program is copied into a folder of its own.
  const appDir = join(work, 'app');
  mkdirSync(appDir, { recursive: true });
  copyFileSync(join(build, 'lorvane'), join(appDir, 'lorvane'));
  const started = Date.now();
  makeCatalog(join(build, 'lorvane-headless'), join(appDir, 'data'), join(work, 'library'), { items: ITEMS, settings: { layout_mode: LAYOUT } });
  log(`catalog of ${ITEMS.toLocaleString('en')} items made in ${((Date.now() - started) / 1000).toFixed(1)} s (load ${loadavg()})`);

  let display = null;
  for (let n = 141; n < 200 && display === null; n++) {
    if (!existsSync(`/tmp/.X11-unix/X${n}`) && !existsSync(`/tmp/.X${n}-lock`)) display = `:${n}`;
  }
  helpers.push(spawn('Xvfb', [display, '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], { stdio: 'ignore' }));
  await until('Xvfb', () => existsSync(`/tmp/.X11-unix/X${display.slice(1)}`), 10_000);

  const inspectorPort = await freePort();
  const output = [];
  app = spawn(join(appDir, 'lorvane'), [], {
    env: { ...process.env, DISPLAY: display, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  app.stdout.on('data', (d) => output.push(String(d)));
  app.stderr.on('data', (d) => output.push(String(d)));
  const launched = Date.now();
  const page = await attach(inspectorPort, helpers);
  await until('the first screen with its pictures', () => page.run(PICTURES_SHOWN), 120_000);
  report.first_screen_s = (Date.now() - launched) / 1000;
  await sleep(3000);
  report.memory_first_screen = memory(app.pid);
  log(`first screen after ${report.first_screen_s} s: ${JSON.stringify(report.memory_first_screen)}`);

  await page.run(COUNT_WINDOWS);
  // Scrolls in pieces of 5 s with a sample after each, then waits for the pictures where it ended.
  const phase = async (name, seconds, script) => {
    report.load_average[`${name}_start`] = loadavg();
    const samples = [];
    let where = null;
    for (let spent = 0; spent < seconds; spent += 5) {
      const piece = Math.min(5, seconds - spent);
      where = await page.runAsync(script(piece * 1000));
      samples.push({ at_s: spent + piece, window_calls: where.calls, ...memory(app.pid) });
    }
    report.load_average[`${name}_end`] = loadavg();
    report[name] = {
      window_calls: where?.calls ?? 0,
      samples: samples.map((s) => ({ at_s: s.at_s, window_calls: s.window_calls, total_mib: s.total_mib })),
      peak: samples.reduce((a, b) => (b.total_mib > a.total_mib ? b : a), samples[0]),
    };
    await until(`the pictures where the ${name} ended`, () => page.run(PICTURES_SHOWN), 60_000);
    await sleep(3000);
    report[name].settled = memory(app.pid);
    log(`${name}: ${where?.calls ?? 0} window calls in all; settled ${JSON.stringify(report[name].settled)}`);
  };
  await phase('steps', STEP_SECONDS, (ms) => scrollFor(STEP_VIEWPORTS, ms));
  await phase('wheel', WHEEL_SECONDS, (ms) => wheelFor(WHEEL_DELTA, ms));
  report.load_average.end = loadavg();
  log(JSON.stringify(report, null, 2));
  if (JSON_OUT) writeFileSync(JSON_OUT, JSON.stringify(report, null, 2));
} catch (error) {
  console.error(error);
  process.exitCode = 1;
} finally {
  if (app && app.exitCode === null) {
    app.kill('SIGTERM');
    await Promise.race([new Promise((r) => app.once('exit', r)), sleep(10_000)]);
    if (app.exitCode === null) app.kill('SIGKILL');
  }
  for (const helper of helpers.reverse()) helper.kill();
  rmSync(work, { recursive: true, force: true });
}
