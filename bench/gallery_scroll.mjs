// Scrolling the gallery through a generated catalog of 1,000,000 items in Debian's Chromium against
// `lorvane-headless serve`: top to bottom in large steps, then from the top with the wheel. Reports the
// frame times (requestAnimationFrame deltas), the long tasks, the catalog-window calls the page made against
// those its 20 %/80 % rule asks for, the frames whose viewport showed no tile, and the memory (PSS) of serve
// and of the browser's processes, with the load average of the machine beside them.
//
// The catalog is bench/scale_catalog.mjs's: every item has a real picture.
//
// Usage: node bench/gallery_scroll.mjs BUILD_DIR [--items=N] [--step=VIEWPORTS] [--wheel-events=N]
//        [--wheel-delta=PX] [--layout=Tile|Masonry|River] [--json=FILE] [--cpu-profile=FILE]
//        [--trace=PREFIX] [--page-script=FILE] [--cpu-slowdown=RATE] [--skip-wheel]
// --cpu-profile=PREFIX writes the JavaScript CPU profiles of the step and wheel runs (PREFIX-steps.cpuprofile,
// PREFIX-wheel.cpuprofile; DevTools opens them) and adds what their long tasks ran to the report; --page-script serves that file in place of the page's script bundle (a build
// without minification, `npx vite build --minify false`, names the functions); --cpu-slowdown runs the page
// on a CPU that many times slower (DevTools' throttling), a steadier stand-in for a busy machine.
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, startServe, tempDir } from '../tests/e2e/support.mjs';
import { summariseProfile, summariseTrace } from './cpu_profile.mjs';
import { children, loadavg, log, makeCatalog, scriptArgs, mib, percentile, pssKiB, subtree } from './scale_catalog.mjs';

const { buildDir, option, flag } = scriptArgs('usage: node bench/gallery_scroll.mjs BUILD_DIR [--items=N] [--step=VIEWPORTS] [--wheel-events=N] ...');
const ITEMS = Number(option('items', 1_000_000));
const STEP_VIEWPORTS = Number(option('step', 16));
const WHEEL_EVENTS = Number(option('wheel-events', 1500));
const WHEEL_DELTA = Number(option('wheel-delta', 400));
const LAYOUT = option('layout', 'Tile');
const JSON_OUT = option('json', null);
const CPU_PROFILE = option('cpu-profile', null);
const TRACE = option('trace', null);
const CPU_SLOWDOWN = Number(option('cpu-slowdown', 1));
const PAGE_SCRIPT = option('page-script', null);
const SKIP_WHEEL = flag('skip-wheel');

// ---- Memory ----------------------------------------------------------------------------------------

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

function frameFigures(frames, phase) {
  const times = frames.filter((f) => f.phase === phase).map((f) => f.t);
  const deltas = [];
  for (let i = 1; i < times.length; i++) deltas.push(times[i] - times[i - 1]);
  // Where the long frames fell (milliseconds into the phase), so that one at the very start reads as warm-up.
  const long = [];
  for (let i = 1; i < times.length; i++) if (deltas[i - 1] > 33) long.push({ at_ms: Math.round(times[i - 1] - times[0]), ms: Math.round(deltas[i - 1]) });
  deltas.sort((a, b) => a - b);
  return {
    frames: times.length,
    p50_ms: percentile(deltas, 50),
    p95_ms: percentile(deltas, 95),
    p99_ms: percentile(deltas, 99),
    max_ms: deltas[deltas.length - 1] ?? NaN,
    over_33ms: deltas.filter((d) => d > 33).length,
    over_50ms: deltas.filter((d) => d > 50).length,
    long_frames: long.slice(0, 20),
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
const report = { items: ITEMS, cpu_slowdown: CPU_SLOWDOWN, layout: LAYOUT, step_viewports: STEP_VIEWPORTS, wheel_events: WHEEL_EVENTS, wheel_delta_px: WHEEL_DELTA, load_average: {} };
try {
  report.load_average.start = loadavg();
  log(`generating ${ITEMS.toLocaleString('en')} items (load ${report.load_average.start})`);
  let made = 0;
  serve = await startServe(buildDir, {
    prepare: (binary, dataDir) => {
      const started = Date.now();
      makeCatalog(binary, dataDir, root, { items: ITEMS, settings: { layout_mode: LAYOUT } });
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
  if (PAGE_SCRIPT) {
    const script = readFileSync(PAGE_SCRIPT);
    await page.route(/\/assets\/[^/]+\.js$/, (route) => route.fulfill({ body: script, contentType: 'text/javascript' }));
  }
  const cdp = await browser.context.newCDPSession(page);
  await cdp.send('Performance.enable');
  if (CPU_SLOWDOWN > 1) await cdp.send('Emulation.setCPUThrottlingRate', { rate: CPU_SLOWDOWN });
  // The page's own heap after a collection and its document, beside the processes' PSS.
  const pageMetrics = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    const { metrics } = await cdp.send('Performance.getMetrics');
    const value = (name) => metrics.find((m) => m.name === name)?.value ?? 0;
    return { js_heap_used_mib: mib(value('JSHeapUsedSize') / 1024), js_heap_total_mib: mib(value('JSHeapTotalSize') / 1024), dom_nodes: value('Nodes') };
  };
  const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8', 'blink', 'loading', 'toplevel'];
  let traceEvents = [];
  cdp.on('Tracing.dataCollected', ({ value }) => traceEvents.push(...value));
  const startProfile = async () => {
    if (TRACE) {
      traceEvents = [];
      await cdp.send('Tracing.start', { traceConfig: { includedCategories: TRACE_CATEGORIES }, transferMode: 'ReportEvents' });
      return;
    }
    if (!CPU_PROFILE) return;
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await cdp.send('Profiler.start');
  };
  const stopProfile = async (phase) => {
    if (TRACE) {
      const complete = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
      await cdp.send('Tracing.end');
      await complete;
      writeFileSync(`${TRACE}-${phase}.json`, JSON.stringify({ traceEvents }));
      return summariseTrace(traceEvents);
    }
    if (!CPU_PROFILE) return undefined;
    const { profile } = await cdp.send('Profiler.stop');
    writeFileSync(`${CPU_PROFILE}-${phase}.cpuprofile`, JSON.stringify(profile));
    return summariseProfile(profile);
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
  await startProfile();
  const steps = await page.evaluate(scrollInSteps, { step: STEP_VIEWPORTS, limitMs: 3_600_000 });
  report.load_average.steps_end = loadavg();
  report.steps_profile = await stopProfile('steps');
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
  if (!SKIP_WHEEL) {
    await page.evaluate(() => (window.__probe.phase = 'reload'));
    await page.reload();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="gallery-grid"] [data-tile-id] img').length > 0, null, { timeout: 120_000 });
    await page.waitForTimeout(1000);
    await page.evaluate(() => (window.__probe.phase = 'wheel'));
    const box = await page.locator('[data-testid="gallery-grid"]').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    report.load_average.wheel_start = loadavg();
    const wheelStarted = Date.now();
    await startProfile();
    for (let i = 0; i < WHEEL_EVENTS; i++) {
      await page.mouse.wheel(0, WHEEL_DELTA);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    }
    await page.waitForTimeout(1500);
    const wheelProfile = await stopProfile('wheel');
    report.load_average.wheel_end = loadavg();
    report.wheel = { seconds: (Date.now() - wheelStarted) / 1000 };
    report.wheel_profile = wheelProfile;
    report.memory_after_wheel = { ...memory(serve.pid), page: await pageMetrics() };

    // The reload started a new probe: the steps' figures were read before it.
    const wheelProbe = await page.evaluate(() => window.__probe);
    report.wheel.reached_offset = wheelProbe.windows.at(-1)?.offset ?? 0;
    report.wheel.frames = frameFigures(wheelProbe.frames, 'wheel');
    report.wheel.tasks = taskFigures(wheelProbe.longTasks, 'wheel');
    report.wheel.windows = shiftFigures(wheelProbe.windows, 'wheel', false);
    report.wheel.empty = emptyFigures(wheelProbe, 'wheel');
  }
  clearInterval(sampler);
  report.memory_peak = memorySamples.reduce((a, b) => (b.total_mib > a.total_mib ? b : a), report.memory_first_screen);
  report.load_average.end = loadavg();
  log(JSON.stringify(report, null, 2));
  if (JSON_OUT) writeFileSync(JSON_OUT, JSON.stringify(report, null, 2));
} finally {
  await browser?.close();
  await serve?.stop();
  rmSync(library, { recursive: true, force: true });
}
