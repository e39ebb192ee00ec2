// Quick presses in the comic reader and the viewer of the real window (GTK + WebKitGTK under Xvfb and
// openbox, keys sent through xdotool 12 ms apart) over a folder of generator-sized pictures (1536 × 1536
// PNGs of about 2.3 MB, four of them under COUNT names, each name an item the web view loads anew), and
// the memory the two leave behind. It reports figures; it does not fail on them.
//
// - The reader, opened with コミックモード from the viewer on the first picture (left to right, as the
//   gallery's newest-first sort opens it; the square pages stand alone): for 0, 10, 20 and 50 presses of
//   →, Escape some time after the last; when the reader was
//   closed after the Escape and the page it had turned to. Then 50 presses left alone: how long after the
//   last the reader stood at rest on its spread, drawn.
// - The viewer right after opening: at rest after 20, 50 and 200 quick →, and Escape amid 100 presses.
// - Memory (PSS of the program and every process below it): the gallery before, while stepping one by one
//   through 200 pictures in the viewer, and 30 s after closing it; the same for 100 pages in the reader.
//
// Usage: node bench/reader_stepping.mjs BUILD_DIR [--count=N] [--idle-seconds=S] [--skip-memory]
//   BUILD_DIR holds a `lorvane` built with LORVANE_AUTOMATION (the debug preset is).
import { copyFileSync, existsSync, mkdirSync, rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { generatorFolder, tempDir, watchLayer } from '../tests/e2e/support.mjs';
import { loadavg, log, scriptArgs } from './scale_catalog.mjs';
import { attach, memory, sleep, startDisplay, startWindow, stopWindow, until, xdotoolOn } from './window_session.mjs';

const { buildDir, option, flag } = scriptArgs('usage: node bench/reader_stepping.mjs BUILD_DIR [--count=N] [--idle-seconds=S] [--skip-memory]');
const COUNT = Number(option('count', 210));
const IDLE_SECONDS = Number(option('idle-seconds', 30));
const SKIP_MEMORY = flag('skip-memory');
const PRESS_GAP_MS = 12;

const build = resolve(buildDir);
if (!existsSync(join(build, 'lorvane'))) throw new Error(`${join(build, 'lorvane')} was not built`);
const work = tempDir('lorvane-bench-reader-');
const helpers = [];
let app = null;

try {
  log(`making ${COUNT} pictures of 1536 × 1536 (load ${loadavg()})`);
  const folder = join(work, 'pictures');
  generatorFolder(folder, join(work, 'sources'), COUNT);

  const appDir = join(work, 'app');
  mkdirSync(appDir);
  copyFileSync(join(build, 'lorvane'), join(appDir, 'lorvane'));
  const display = await startDisplay(helpers, { manager: true });
  const xdotool = (...args) => xdotoolOn(display, ...args);
  const started = await startWindow(join(appDir, 'lorvane'), display);
  app = started.app;
  const page = await attach(started.inspectorPort, helpers);
  const pageEval = (script) => page.run(script);
  await until('the page ready', () => pageEval('return document.querySelector("[data-boot-phase=ready]") !== null'), 120_000);
  const windowId = await until('the window', async () => (await xdotool('search', '--onlyvisible', '--name', '^Lorvane$')).split('\n')[0], 60_000);
  const ipc = (name, args = {}) =>
    page.runAsync(`const done = arguments[arguments.length - 1];
      fetch('lorvane://app/ipc/${name}', { method: 'POST', body: ${JSON.stringify(JSON.stringify(args))} }).then(
        async (r) => done(r.ok ? 'ok' : r.status + ': ' + (await r.text())), (e) => done(String(e)));`);
  log(`start_background_workers: ${await ipc('start_background_workers')}`);
  log(`scan_folder: ${await ipc('scan_folder', { folderPath: folder })}`);
  await until('the tiles', () => pageEval('return document.querySelectorAll("[data-tile-id]").length > 0'), 120_000);
  await xdotool('windowactivate', '--sync', windowId).catch(() => '');

  const changes = (name) => pageEval(`return window.${name}.changes`);
  const install = (name, kind) => pageEval(`(${watchLayer})(${JSON.stringify(name)}, ${JSON.stringify(kind)}); return true`);
  /** Presses `key` `count` times 12 ms apart: when the last was pressed, on the wall clock. */
  const press = async (count, key) => {
    await xdotool('windowactivate', '--sync', windowId).catch(() => '');
    if (count > 0) await xdotool('key', '--delay', PRESS_GAP_MS, ...Array(count).fill(key));
    return Date.now();
  };
  /** The last change once the layer shows a state ending in "drawn" and nothing has changed for a second. */
  const restOf = (name) =>
    until(
      `${name} at rest`,
      async () => {
        const last = (await changes(name)).at(-1);
        return last && last.state.endsWith('drawn') && Date.now() - last.at > 1000 ? last : null;
      },
      120_000,
    );
  const closedOf = (name) => until(`${name} closed`, async () => (await changes(name)).find((c) => c.state === 'closed') ?? null, 120_000);

  const openViewer = async () => {
    await until(
      'the viewer open on the first picture',
      () =>
        pageEval(`if (document.querySelector("[data-viewer]")) return true;
          document.querySelector('[data-testid="gallery-grid"]')?.scrollTo(0, 0);
          document.querySelector("[data-tile-id]")?.click(); return false`),
      60_000,
    );
    await until('its picture drawn', () => pageEval('return document.querySelector("[data-viewer] img[data-viewer-picture=ready]") !== null'), 60_000);
  };
  const openReader = async () => {
    await openViewer();
    await pageEval('document.querySelector("[data-viewer] button[title=\\"見開きコミックモードで読む\\"]").click(); return true');
    await until(
      'the reader drawn',
      () =>
        pageEval(`const pages = [...document.querySelectorAll("[data-testid=comic-pages] img")];
          return pages.length > 0 && pages.every((img) => img.getAttribute("data-viewer-picture") === "ready")`),
      60_000,
    );
    await sleep(1000);
  };
  const closeLayer = async (kind) => {
    const selector = kind === 'reader' ? '[data-testid=comic-reader]' : '[data-viewer]';
    for (let n = 0; n < 20 && (await pageEval(`return document.querySelector('${selector}') !== null`)); n++) {
      await xdotool('key', 'Escape');
      await sleep(500);
    }
  };
  const s = (ms) => `${(ms / 1000).toFixed(2)} s`;
  // How long the page's main thread was held at a time: the gaps over 50 ms between 10 ms ticks.
  const watchGaps = () =>
    pageEval(`clearInterval(window.__gapTimer);
      const gaps = (window.__gaps = []);
      let previous = performance.now();
      window.__gapTimer = setInterval(() => {
        const now = performance.now();
        if (now - previous > 50) gaps.push(Math.round(now - previous));
        previous = now;
      }, 10);
      return true`);
  const gaps = async () => {
    const all = await pageEval('return window.__gaps');
    return { over_50ms: all.length, longest_ms: [...all].sort((a, b) => b - a).slice(0, 5) };
  };
  const report = { load_average: { start: loadavg() }, reader: [], viewer: [] };

  // ---- Decoding ahead at rest: how long the main thread is held at a time ----
  for (const kind of ['viewer', 'reader']) {
    if (kind === 'viewer') await openViewer();
    else await openReader();
    await watchGaps();
    await press(1, 'Right');
    await sleep(5000);
    const held = await gaps();
    report[`${kind}_decode_ahead_gaps`] = held;
    log(`${kind}: one step, then 5 s of decoding ahead: ${held.over_50ms} holds over 50 ms, the longest ${held.longest_ms.join(', ')} ms`);
    await closeLayer(kind);
  }

  // ---- The reader's table ----
  let run = 0;
  for (const [presses, escapeAfterMs] of [
    [0, 0],
    [10, 300],
    [20, 300],
    [50, 500],
    [50, 500],
  ]) {
    await openReader();
    const name = `__reader${run++}`;
    await install(name, 'reader');
    const lastPress = await press(presses, 'Right');
    await sleep(escapeAfterMs);
    const escapedAt = Date.now();
    await xdotool('key', 'Escape');
    const closed = await closedOf(name);
    const log_ = await changes(name);
    const before = log_.filter((c) => c.at <= closed.at && c.state !== 'closed');
    const turnedTo = (before.at(-1)?.state ?? 'P. 1').replace(' drawn', '');
    const reached = await pageEval(`return window.${name}.presses`);
    const row = { presses, reached, escape_after_s: escapeAfterMs / 1000, closed_after_escape_ms: Math.round(closed.at - escapedAt), turned_to: turnedTo, since_last_press_ms: Math.round(escapedAt - lastPress) };
    report.reader.push(row);
    log(`reader: ${presses} presses, Escape ${s(escapeAfterMs)} after the last: closed ${s(closed.at - escapedAt)} after the Escape, turned to ${turnedTo} (${reached} keys reached the page)`);
  }
  /** `presses` quick → in the layer `kind` just opened: where and how long after the last it came to rest. */
  const restAfter = async (kind, presses) => {
    await (kind === 'reader' ? openReader() : openViewer());
    const name = `__${kind}Rest${run++}`;
    await install(name, kind);
    await watchGaps();
    const lastPress = await press(presses, 'Right');
    const rest = await restOf(name);
    const held = await gaps();
    report[kind].push({ presses, rest_after_last_press_ms: Math.round(rest.at - lastPress), rests_on: rest.state, main_thread: held });
    log(
      `${kind}: ${presses} presses rest on ${rest.state} ${s(rest.at - lastPress)} after the last; ` +
        `main thread held over 50 ms ${held.over_50ms} times, the longest ${held.longest_ms.join(', ')} ms`,
    );
    await closeLayer(kind);
  };
  for (const presses of [50, 50]) await restAfter('reader', presses);

  // ---- The viewer right after opening ----
  for (const presses of [20, 50, 200]) await restAfter('viewer', presses);
  for (let n = 0; n < 3; n++) {
    await openViewer();
    const name = `__viewerEscape${run++}`;
    await install(name, 'viewer');
    const pressing = press(100, 'Right');
    await sleep(500);
    const escapedAt = Date.now();
    await xdotool('key', 'Escape');
    await pressing;
    const closed = await closedOf(name);
    report.viewer.push({ escape_amid_100_closed_ms: Math.round(closed.at - escapedAt) });
    log(`viewer: Escape amid 100 presses closed ${s(closed.at - escapedAt)} after it`);
  }

  // ---- Memory ----
  if (!SKIP_MEMORY) {
    const sampleWhile = async (label, work) => {
      const samples = [];
      let done = false;
      const sampling = (async () => {
        while (!done) {
          samples.push(memory(app.pid).total_mib);
          await sleep(2000);
        }
      })();
      await work();
      done = true;
      await sampling;
      return { label, peak_mib: Math.max(...samples), samples_mib: samples };
    };
    const idleAfter = async () => {
      await sleep(IDLE_SECONDS * 1000);
      return memory(app.pid).total_mib;
    };
    /** The gallery's memory, then while `steps` single presses `gapMs` apart go through `kind`, then after it closed. */
    const memoryOf = async (kind, label, steps, gapMs) => {
      await sleep(5000);
      const gallery = memory(app.pid).total_mib;
      await (kind === 'reader' ? openReader() : openViewer());
      const stepping = await sampleWhile(label, async () => {
        for (let n = 0; n < steps; n++) await press(1, 'Right').then(() => sleep(gapMs));
      });
      await closeLayer(kind);
      const idle = await idleAfter();
      log(`memory: gallery ${gallery} MiB; ${label}, peak ${stepping.peak_mib} MiB; ${IDLE_SECONDS} s after closing ${idle} MiB (${(idle - gallery).toFixed(1)})`);
      return { gallery_mib: gallery, stepping, idle_mib: idle };
    };
    // The pages are square, so the reader shows them one at a time: 100 presses turn 100 pages.
    report.memory = { viewer: await memoryOf('viewer', '200 viewer steps', 200, 150), reader: await memoryOf('reader', '100 reader pages', 100, 300) };
  }
  report.load_average.end = loadavg();
  log(JSON.stringify(report, null, 2));
} catch (error) {
  console.error(error);
  process.exitCode = 1;
} finally {
  await stopWindow(app, helpers);
  rmSync(work, { recursive: true, force: true });
}
