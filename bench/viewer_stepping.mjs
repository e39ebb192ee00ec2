// Stepping through pictures in the viewer with the arrow key against `lorvane-headless serve` in Debian's
// Chromium. It reports figures; it does not fail on them.
//
// "stepping": a folder of JPEG pictures, in three ways: one press every STEP_MS (how often the spinner shows
// after the first picture, and how long each step takes until its picture is decoded on screen); a held key
// (the keyboard's auto-repeat, 28 presses a second for 5 s); and 28 separate presses a second for 5 s. For
// the last two: the steps shown, and how many and how long after the release. With PROFILE=1 each of the
// last two also prints where the page's main thread spent its time.
//
// "quick": the window suite's generator-sized pictures (1536 × 1536 PNGs of about 2.3 MB), ROUNDS times
// each: 200 presses 12 ms apart and how long after the last the viewer is at rest on the item 200 on with
// its picture drawn (goal: 0.5 s); Escape at rest, amid 100 such presses and right after them, and how long
// until the viewer is closed (goal: 0.2 s). The window suite prints the same figures for the real window
// (WebKitGTK) in its ℹ lines.
//
// Usage: node bench/viewer_stepping.mjs BUILD_DIR [COUNT] [STEP_MS] [WIDTHxHEIGHT]
//   (defaults: 200 pictures of 3000x2000, noise encoded at quality 88, about 4 MB each; 200 ms a step)
//   PHASES=stepping,quick (both unless told), ROUNDS=5
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, rmSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { generatorFolder, launchBrowser, startServe, tempDir, watchLayer } from '../tests/e2e/support.mjs';
import { summariseProfile } from './cpu_profile.mjs';

const [buildArg, countArg = '200', stepArg = '200', sizeArg = '3000x2000'] = process.argv.slice(2);
if (!buildArg) {
  console.error('usage: node bench/viewer_stepping.mjs BUILD_DIR [COUNT] [STEP_MS] [WIDTHxHEIGHT]');
  process.exit(2);
}
const BUILD = resolve(buildArg);
const COUNT = Number(countArg);
const STEP_MS = Number(stepArg);
const [WIDTH, HEIGHT] = sizeArg.split('x').map(Number);
const PROFILE = process.env.PROFILE === '1';
const PHASES = (process.env.PHASES ?? 'stepping,quick').split(',');
const ROUNDS = Number(process.env.ROUNDS ?? 5);

function percentile(sorted, p) {
  return sorted.length === 0 ? NaN : sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

async function steppingPhases(browser) {
  const root = tempDir('lorvane-bench-viewer-');
  const folder = join(root, 'pictures');
  mkdirSync(folder);
  console.log(`making ${COUNT} JPEG pictures of ${WIDTH} × ${HEIGHT} in ${folder}`);
  execFileSync(
    'gst-launch-1.0',
    ['-q', 'videotestsrc', 'pattern=snow', `num-buffers=${COUNT}`, '!', `video/x-raw,width=${WIDTH},height=${HEIGHT}`, '!', 'jpegenc', 'quality=88', '!', 'multifilesink', `location=${join(folder, 'p%03d.jpg')}`],
    { stdio: 'inherit' },
  );
  const sizes = readdirSync(folder).map((name) => statSync(join(folder, name)).size);
  console.log(`pictures: ${sizes.length}, mean size ${(sizes.reduce((a, b) => a + b, 0) / sizes.length / 1e6).toFixed(2)} MB`);

  const serve = await startServe(BUILD);
  try {
    await serve.call('start_background_workers');
    const scanned = await serve.call('scan_folder', { folderPath: folder });
    if (scanned.status !== 200) throw new Error(`scan_folder: ${scanned.text}`);
    const page = await browser.context.newPage();
    await page.goto(serve.url);
    await page.waitForSelector('[data-boot-phase="ready"]', { timeout: 30_000 });
    await page.waitForSelector('[data-tile-id]', { timeout: 30_000 });
    await page.evaluate(() => {
      // Which items ever showed the spinner, and the time from each key press to its picture decoded.
      const bench = (window.__bench = { spinners: [], steps: [], pressedAt: null, pressedItem: null });
      window.addEventListener('keydown', () => {
        bench.pressedAt = performance.now();
        bench.pressedItem = document.querySelector('[data-viewer]')?.getAttribute('data-viewer-item') ?? null;
      }, true);
      const check = () => {
        const item = document.querySelector('[data-viewer]')?.getAttribute('data-viewer-item');
        if (!item) return;
        if (document.querySelector('[data-viewer-spinner]') && !bench.spinners.includes(item)) bench.spinners.push(item);
        if (bench.pressedAt !== null && item !== bench.pressedItem && document.querySelector('img[data-viewer-picture="ready"]')) {
          bench.steps.push(performance.now() - bench.pressedAt);
          bench.pressedAt = null;
        }
      };
      new MutationObserver(check).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-viewer-picture'] });
    });
    await page.click('[data-tile-id]');
    await page.waitForSelector('img[data-viewer-picture="ready"]', { timeout: 30_000 });
    const total = await page.locator('[data-viewer-position]').textContent();
    const firstItem = await page.locator('[data-viewer]').getAttribute('data-viewer-item');
    console.log(`viewer open on the first picture (${total}); stepping every ${STEP_MS} ms`);
    const started = Date.now();
    for (let i = 1; i < COUNT; i++) {
      const due = started + i * STEP_MS;
      await page.waitForTimeout(Math.max(0, due - Date.now()));
      await page.keyboard.press('ArrowRight');
    }
    // Presses that come while a step is still on its way to the screen merge into one step.
    await page.waitForFunction(() => document.querySelector('[data-viewer]')?.getAttribute('data-viewer-stepping') !== 'busy', null, { timeout: 60_000 });
    await page.waitForSelector('img[data-viewer-picture="ready"]', { timeout: 30_000 });
    console.log(`after ${COUNT - 1} presses the viewer stands at ${await page.locator('[data-viewer-position]').textContent()}`);
    const result = await page.evaluate(() => window.__bench);
    const steps = [...result.steps].sort((a, b) => a - b);
    const late = steps.filter((ms) => ms > 180).length;
    console.log(`steps measured: ${steps.length} of ${COUNT - 1}`);
    console.log(`key to decoded picture: median ${percentile(steps, 50).toFixed(1)} ms, p95 ${percentile(steps, 95).toFixed(1)} ms, max ${steps.at(-1)?.toFixed(1)} ms`);
    console.log(`steps slower than the spinner's 180 ms: ${late}`);
    const later = result.spinners.filter((id) => id !== firstItem);
    console.log(`spinner on the first picture: ${result.spinners.includes(firstItem) ? 'yes' : 'no'}; on later pictures: ${later.length}`);
    if (later.length > 0) console.log(`later pictures with the spinner: ${later.join(' ')}`);

    // Presses sent as the keyboard sends them, without waiting for the page; the page logs each step shown
    // and stamps the release.
    const cdp = await page.context().newCDPSession(page);
    await page.evaluate(() => {
      const log = (window.__keys = { shown: [], releasedAt: null });
      const footer = () => document.querySelector('[data-viewer-position]')?.textContent;
      let last = footer();
      new MutationObserver(() => {
        const now = footer();
        if (now !== last && now !== undefined) log.shown.push(performance.now());
        last = now;
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
      window.addEventListener('keyup', (event) => (log.releasedAt = event.timeStamp), true);
    });
    const keyPhase = async (label, keyName, held) => {
      const key = { key: keyName, code: keyName, windowsVirtualKeyCode: keyName === 'ArrowLeft' ? 37 : 39 };
      await page.evaluate(() => Object.assign(window.__keys, { shown: [], releasedAt: null }));
      if (PROFILE) {
        await cdp.send('Profiler.enable');
        await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
        await cdp.send('Profiler.start');
      }
      const presses = 140;
      const sent = [];
      const started = Date.now();
      for (let n = 0; n < presses; n++) {
        await new Promise((r) => setTimeout(r, Math.max(0, started + (n * 1000) / 28 - Date.now())));
        sent.push(cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', autoRepeat: held && n > 0, ...key }));
        if (!held || n === presses - 1) sent.push(cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...key }));
      }
      await Promise.all(sent);
      await page.waitForFunction(
        () => window.__keys.releasedAt !== null && document.querySelector('[data-viewer]')?.getAttribute('data-viewer-stepping') !== 'busy',
        null,
        { timeout: 120_000 },
      );
      const { shown, releasedAt } = await page.evaluate(() => window.__keys);
      const after = shown.filter((at) => at > releasedAt);
      const span = shown.length > 1 ? (shown.at(-1) - shown[0]) / 1000 : 0;
      console.log(`${label}: ${presses} presses in 5 s, ${shown.length} steps shown (${span > 0 ? (shown.length / span).toFixed(1) : '-'} a second); ` +
        `after the release ${after.length} steps, the last ${after.length > 0 ? (after.at(-1) - releasedAt).toFixed(0) : 0} ms later`);
      if (PROFILE) {
        const { profile } = await cdp.send('Profiler.stop');
        const summary = summariseProfile(profile, { top: 15 });
        console.log(`  ${label}, main thread by own time:\n    ${summary.self.join('\n    ')}`);
        console.log(`  ${label}, by time with callees:\n    ${summary.total.join('\n    ')}`);
      }
    };
    await keyPhase('held key (auto-repeat 28/s), back through the folder', 'ArrowLeft', true);
    await keyPhase('separate presses (28/s), forward again', 'ArrowRight', false);
} finally {
    await serve.stop();
    rmSync(root, { recursive: true, force: true });
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values) => percentile([...values].sort((a, b) => a - b), 50);

async function quickPhases(browser) {
  const root = tempDir('lorvane-bench-quick-');
  console.log(`\nmaking 210 generator-sized pictures in ${root}`);
  generatorFolder(join(root, 'large'), join(root, 'sources'), 210);
  const serve = await startServe(BUILD);
  try {
    await serve.call('start_background_workers');
    const scanned = await serve.call('scan_folder', { folderPath: join(root, 'large') });
    if (scanned.status !== 200) throw new Error(`scan_folder: ${scanned.text}`);
    const page = await browser.context.newPage();
    await page.goto(serve.url);
    await page.waitForSelector('[data-boot-phase="ready"]', { timeout: 60_000 });
    await page.waitForSelector('[data-tile-id]', { timeout: 60_000 });
    const cdp = await page.context().newCDPSession(page);
    const codes = { ArrowRight: 39, Escape: 27 };

    /** Sends the keys 12 ms apart without waiting for the page: when each was sent, on the wall clock. */
    async function keys(names) {
      const sent = [];
      const at = [];
      const started = Date.now();
      for (const [n, key] of names.entries()) {
        await sleep(Math.max(0, started + n * 12 - Date.now()));
        const event = { key, code: key, windowsVirtualKeyCode: codes[key] };
        at.push(Date.now());
        sent.push(cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', ...event }));
        sent.push(cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...event }));
      }
      await Promise.all(sent);
      return at;
    }

    async function openFirst(name) {
      if (await page.locator('[data-viewer]').count()) {
        await keys(['Escape']);
        await page.waitForSelector('[data-viewer]', { state: 'detached', timeout: 60_000 });
      }
      await page.$eval('[data-testid="gallery-grid"]', (grid) => grid.scrollTo(0, 0));
      await page.locator('[data-tile-id]').first().click();
      await page.waitForFunction(() => {
        const v = document.querySelector('[data-viewer]');
        const id = v?.getAttribute('data-viewer-item');
        return [...(v?.querySelectorAll('img[data-viewer-picture=ready]') ?? [])].some((img) => img.src.includes(`id=${id}`));
      }, null, { timeout: 60_000 });
      await page.evaluate(`(${watchLayer})(${JSON.stringify(name)}, 'viewer')`);
    }

    const rests = [];
    for (let round = 0; round < ROUNDS; round++) {
      const name = `__rest${round}`;
      await openFirst(name);
      const total = (await page.locator('[data-viewer-position]').textContent()).split(' / ')[1];
      const last = (await keys(Array(200).fill('ArrowRight'))).at(-1);
      const rest = await page.waitForFunction(
        ([name, state]) => {
          const change = window[name].changes.at(-1);
          return change?.state === state && Date.now() - change.at > 1000 ? change : null;
        },
        [name, `201/${total} drawn`],
        { timeout: 120_000, polling: 100 },
      );
      rests.push((await rest.jsonValue()).at - last);
    }
    console.log(`200 presses 12 ms apart, at rest on the item 200 on with its picture drawn after the last press (goal ≤ 500 ms): ` +
      `median ${median(rests).toFixed(0)} ms, max ${Math.max(...rests).toFixed(0)} ms (${rests.map((ms) => ms.toFixed(0)).join(', ')})`);

    for (const [label, before, after] of [
      ['at rest', 0, 0],
      ['amid 100 presses', 50, 50],
      ['right after 100 presses', 100, 0],
    ]) {
      const closes = [];
      for (let round = 0; round < ROUNDS; round++) {
        const name = `__escape${before}_${after}_${round}`;
        await openFirst(name);
        const sent = await keys([...Array(before).fill('ArrowRight'), 'Escape', ...Array(after).fill('ArrowRight')]);
        const closed = await page.waitForFunction((name) => window[name].changes.find((change) => change.state === 'closed') ?? null, name, {
          timeout: 120_000,
          polling: 50,
        });
        closes.push((await closed.jsonValue()).at - sent[before]);
      }
      console.log(`Escape ${label}, closed after it was sent (goal ≤ 200 ms): median ${median(closes).toFixed(0)} ms, ` +
        `max ${Math.max(...closes).toFixed(0)} ms (${closes.map((ms) => ms.toFixed(0)).join(', ')})`);
    }
  } finally {
    await serve.stop();
    rmSync(root, { recursive: true, force: true });
  }
}

const browser = await launchBrowser();
try {
  if (PHASES.includes('stepping')) await steppingPhases(browser);
  if (PHASES.includes('quick')) await quickPhases(browser);
} finally {
  await browser.close();
}

