// The memory of the real window (GTK + WebKitGTK under Xvfb) with a generated catalog of 1,000,000 items
// open: the PSS of the program and of every process below it (WebKit's web and network processes and
// their helpers), at the first screen with its pictures, while the grid is scrolled through the catalog in
// large steps (fast: no pictures load), once the view has settled with its pictures where the steps ended,
// then while it is scrolled on as a wheel does (every picture passed loads) and once that has settled; the
// program's share of the mapped catalog file is given apart. Each phase runs its seconds at least, then on
// until its memory stands still (the last samples within 2 % of each other) or its cap, and reports that
// plateau beside its peak; then the window is left idle for its seconds and sampled again. With
// --real-pictures=N the catalog (6,000 items unless --items says otherwise) shows N generator-sized
// pictures (1024 × 1536 PNGs of 2–3 MB, made once and kept in BUILD_DIR/real-pictures), linked to every
// path, so each tile decodes a picture of real size. The page is
// driven through WebKitWebDriver attached to the window's inspector port, so the program must be built with
// LORVANE_AUTOMATION (run-window-memory.sh builds one).
//
// Usage: node bench/window_memory.mjs BUILD_DIR [--items=N] [--step-seconds=S] [--step=VIEWPORTS]
//        [--wheel-seconds=S] [--wheel-delta=PX] [--layout=Tile|Masonry|River] [--json=FILE]
//        [--plateau-samples=N] [--plateau-spread=FRACTION] [--max-seconds=S] [--real-pictures=N]
//        [--idle-seconds=S]
import { copyFileSync, existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { tempDir } from '../tests/e2e/support.mjs';
import { loadavg, log, makeCatalog, scriptArgs } from './scale_catalog.mjs';
import { attach, memory, sleep, startDisplay, startWindow, stopWindow, until } from './window_session.mjs';

const { buildDir, option } = scriptArgs('usage: node bench/window_memory.mjs BUILD_DIR [--items=N] [--step-seconds=S] [--step=VIEWPORTS] ...');
const REAL_PICTURES = Number(option('real-pictures', 0));
const ITEMS = Number(option('items', REAL_PICTURES > 0 ? 6000 : 1_000_000));
const IDLE_SECONDS = Number(option('idle-seconds', 30));
const STEP_SECONDS = Number(option('step-seconds', 60));
const STEP_VIEWPORTS = Number(option('step', 4));
const WHEEL_SECONDS = Number(option('wheel-seconds', 30));
const WHEEL_DELTA = Number(option('wheel-delta', 400));
const LAYOUT = option('layout', 'Tile');
const JSON_OUT = option('json', null);
// A plateau: this many samples of 5 s in a row whose lowest and highest differ by less than the spread.
const PLATEAU_SAMPLES = Number(option('plateau-samples', 8));
const PLATEAU_SPREAD = Number(option('plateau-spread', 0.02));
const MAX_SECONDS = Number(option('max-seconds', 600));

/** The last samples' figures: their range and median of the whole PSS. */
function plateauFigures(last) {
  const totals = last.map((s) => s.total_mib).sort((a, b) => a - b);
  const low = totals[0] ?? NaN;
  const high = totals.at(-1) ?? NaN;
  return {
    from_s: last[0]?.at_s ?? NaN,
    to_s: last.at(-1)?.at_s ?? NaN,
    median_mib: totals[Math.floor(totals.length / 2)] ?? NaN,
    low_mib: low,
    high_mib: high,
    spread: Math.round(((high - low) / high) * 10_000) / 10_000,
  };
}

/** The plateau the samples end on, or null while their last ones still vary by the spread or more. */
function plateauOf(samples) {
  if (samples.length < PLATEAU_SAMPLES) return null;
  const figures = plateauFigures(samples.slice(-PLATEAU_SAMPLES));
  return figures.spread < PLATEAU_SPREAD ? { reached: true, ...figures } : null;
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
  real_pictures: REAL_PICTURES,
  idle_seconds: IDLE_SECONDS,
  layout: LAYOUT,
  step_viewports: STEP_VIEWPORTS,
  step_seconds: STEP_SECONDS,
  wheel_seconds: WHEEL_SECONDS,
  wheel_delta_px: WHEEL_DELTA,
  plateau_rule: { samples: PLATEAU_SAMPLES, sample_seconds: 5, spread_below: PLATEAU_SPREAD, max_seconds: MAX_SECONDS },
  load_average: {},
};
try {
  report.load_average.start = loadavg();
  // The data folder sits beside the executable, so the program is copied into a folder of its own.
  const appDir = join(work, 'app');
  mkdirSync(appDir, { recursive: true });
  copyFileSync(join(build, 'lorvane'), join(appDir, 'lorvane'));
  const catalogStarted = Date.now();
  makeCatalog(join(build, 'lorvane-headless'), join(appDir, 'data'), join(work, 'library'), {
    items: ITEMS,
    settings: { layout_mode: LAYOUT },
    realPictures: REAL_PICTURES > 0 ? { folder: join(build, 'real-pictures'), count: REAL_PICTURES } : null,
  });
  log(`catalog of ${ITEMS.toLocaleString('en')} items made in ${((Date.now() - catalogStarted) / 1000).toFixed(1)} s (load ${loadavg()})`);

  const display = await startDisplay(helpers);
  const { app: started, inspectorPort } = await startWindow(join(appDir, 'lorvane'), display);
  app = started;
  const launched = Date.now();
  const page = await attach(inspectorPort, helpers);
  await until('the first screen with its pictures', () => page.run(PICTURES_SHOWN), 120_000);
  report.first_screen_s = (Date.now() - launched) / 1000;
  await sleep(3000);
  report.memory_first_screen = memory(app.pid);
  log(`first screen after ${report.first_screen_s} s: ${JSON.stringify(report.memory_first_screen)}`);

  await page.run(COUNT_WINDOWS);
  // Scrolls in pieces of 5 s with a sample after each, for `seconds` and then until the memory stands still
  // (or the cap), then waits for the pictures where it ended.
  const phase = async (name, seconds, script) => {
    report.load_average[`${name}_start`] = loadavg();
    const samples = [];
    let where = null;
    let plateau = null;
    for (let spent = 0; spent < Math.max(seconds, MAX_SECONDS); spent += 5) {
      const piece = Math.min(5, Math.max(seconds, MAX_SECONDS) - spent);
      where = await page.runAsync(script(piece * 1000));
      samples.push({ at_s: spent + piece, window_calls: where.calls, ...memory(app.pid) });
      log(`${name} ${spent + piece} s: ${samples.at(-1).total_mib} MiB, ${where.calls} window calls`);
      plateau = plateauOf(samples);
      if (spent + piece >= seconds && plateau) break;
    }
    report.load_average[`${name}_end`] = loadavg();
    report[name] = {
      window_calls: where?.calls ?? 0,
      seconds: samples.at(-1)?.at_s ?? 0,
      plateau: plateau ?? { reached: false, ...plateauFigures(samples.slice(-PLATEAU_SAMPLES)) },
      samples: samples.map((s) => ({ at_s: s.at_s, window_calls: s.window_calls, total_mib: s.total_mib })),
      peak: samples.reduce((a, b) => (b.total_mib > a.total_mib ? b : a), samples[0]),
    };
    const shown = report[name].plateau;
    log(
      `${name}: ${where?.calls ?? 0} window calls in ${report[name].seconds} s; ${shown.reached ? 'plateau' : 'no plateau, last samples'} ` +
        `${shown.median_mib} MiB (${shown.low_mib}..${shown.high_mib} from ${shown.from_s} s), peak ${report[name].peak.total_mib} MiB`,
    );
    // A busy machine may take longer than the wait to show the pictures: the phase's figures stand without.
    try {
      await until(`the pictures where the ${name} ended`, () => page.run(PICTURES_SHOWN), 60_000);
    } catch (error) {
      report[name].settled_error = error.message;
      log(error.message);
      return;
    }
    await sleep(3000);
    report[name].settled = memory(app.pid);
    log(`${name} settled: ${JSON.stringify(report[name].settled)}`);
  };
  await phase('steps', STEP_SECONDS, (ms) => scrollFor(STEP_VIEWPORTS, ms));
  await phase('wheel', WHEEL_SECONDS, (ms) => wheelFor(WHEEL_DELTA, ms));
  // Left alone, the window should give back what the scrolling left behind.
  const idle = [];
  for (let spent = 5; spent <= IDLE_SECONDS; spent += 5) {
    await sleep(5000);
    idle.push({ at_s: spent, total_mib: memory(app.pid).total_mib });
    log(`idle ${spent} s: ${idle.at(-1).total_mib} MiB`);
  }
  report.idle = { samples: idle, end: memory(app.pid) };
  const first = report.memory_first_screen.total_mib;
  const phases = ['steps', 'wheel'].map((name) => report[name]);
  report.summary = {
    first_screen_mib: first,
    peak_mib: Math.max(first, ...phases.map((p) => p.peak.total_mib), ...idle.map((s) => s.total_mib)),
    wheel_plateau_mib: report.wheel.plateau.median_mib,
    idle_mib: report.idle.end.total_mib,
  };
  report.summary.plateau_above_first_mib = Math.round((report.summary.wheel_plateau_mib - first) * 10) / 10;
  report.summary.idle_above_first_mib = Math.round((report.summary.idle_mib - first) * 10) / 10;
  report.load_average.end = loadavg();
  log(JSON.stringify(report, null, 2));
  if (JSON_OUT) writeFileSync(JSON_OUT, JSON.stringify(report, null, 2));
  const sum = report.summary;
  const signed = (mib) => `${mib >= 0 ? '+' : ''}${mib}`;
  log(
    `first screen ${sum.first_screen_mib} MiB, peak ${sum.peak_mib} MiB, wheel plateau ${sum.wheel_plateau_mib} MiB ` +
      `(${signed(sum.plateau_above_first_mib)}), idle ${IDLE_SECONDS} s ${sum.idle_mib} MiB (${signed(sum.idle_above_first_mib)})`,
  );
} catch (error) {
  console.error(error);
  process.exitCode = 1;
} finally {
  await stopWindow(app, helpers);
  rmSync(work, { recursive: true, force: true });
}
