// Stepping through a folder of large JPEG pictures in the viewer with the arrow key, five steps a second,
// against `lorvane-headless serve` in Debian's Chromium: how often the spinner shows after the first
// picture, and how long each step takes until its picture is decoded on screen. It reports figures; it
// does not fail on them.
//
// Usage: node bench/viewer_stepping.mjs BUILD_DIR [COUNT] [STEP_MS]
//   (defaults: 200 pictures of 3000 × 2000, noise encoded at quality 88, about 4 MB each; 200 ms a step)
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, rmSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { launchBrowser, startServe, tempDir } from '../tests/e2e/support.mjs';

const [buildArg, countArg = '200', stepArg = '200'] = process.argv.slice(2);
if (!buildArg) {
  console.error('usage: node bench/viewer_stepping.mjs BUILD_DIR [COUNT] [STEP_MS]');
  process.exit(2);
}
const BUILD = resolve(buildArg);
const COUNT = Number(countArg);
const STEP_MS = Number(stepArg);

function percentile(sorted, p) {
  return sorted.length === 0 ? NaN : sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

const root = tempDir('lorvane-bench-viewer-');
const folder = join(root, 'pictures');
mkdirSync(folder);
console.log(`making ${COUNT} JPEG pictures of 3000 × 2000 in ${folder}`);
execFileSync(
  'gst-launch-1.0',
  ['-q', 'videotestsrc', 'pattern=snow', `num-buffers=${COUNT}`, '!', 'video/x-raw,width=3000,height=2000', '!', 'jpegenc', 'quality=88', '!', 'multifilesink', `location=${join(folder, 'p%03d.jpg')}`],
  { stdio: 'inherit' },
);
const sizes = readdirSync(folder).map((name) => statSync(join(folder, name)).size);
console.log(`pictures: ${sizes.length}, mean size ${(sizes.reduce((a, b) => a + b, 0) / sizes.length / 1e6).toFixed(2)} MB`);

const serve = await startServe(BUILD);
const browser = await launchBrowser();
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
  await page.waitForFunction((count) => document.querySelector('[data-viewer-position]')?.textContent === `${count} / ${count}`, COUNT);
  await page.waitForSelector('img[data-viewer-picture="ready"]', { timeout: 30_000 });
  const result = await page.evaluate(() => window.__bench);
  const steps = [...result.steps].sort((a, b) => a - b);
  const late = steps.filter((ms) => ms > 180).length;
  console.log(`steps measured: ${steps.length} of ${COUNT - 1}`);
  console.log(`key to decoded picture: median ${percentile(steps, 50).toFixed(1)} ms, p95 ${percentile(steps, 95).toFixed(1)} ms, max ${steps.at(-1)?.toFixed(1)} ms`);
  console.log(`steps slower than the spinner's 180 ms: ${late}`);
  const later = result.spinners.filter((id) => id !== firstItem);
  console.log(`spinner on the first picture: ${result.spinners.includes(firstItem) ? 'yes' : 'no'}; on later pictures: ${later.length}`);
  if (later.length > 0) console.log(`later pictures with the spinner: ${later.join(' ')}`);
} finally {
  await browser.close();
  await serve.stop();
  rmSync(root, { recursive: true, force: true });
}
