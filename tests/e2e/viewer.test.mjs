// The media viewer in a real browser against the real back end, over a scanned folder of generated files:
// opening from a tile, stepping with keys and the wheel, zooming, the metadata panel of ComfyUI and SD
// WebUI pictures, a Shift_JIS text decoded, and the audio and video views.
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { HANG_GUARD_MS, bootPhase, buildDir, eventually, gstreamerMedia, itemId, launchBrowser, missingCommand, pngBytes, scanServedFolder, screenshot, startServe, tempDir, writeZip } from './support.mjs';

const BUILD = buildDir();

const COMFY_PROMPT = JSON.stringify({
  1: { class_type: 'CheckpointLoaderSimple', inputs: { ckpt_name: 'dreamStation_v5.safetensors' } },
  2: { class_type: 'CLIPTextEncode', inputs: { text: 'a lighthouse at dusk, oil painting', clip: ['1', 1] } },
  3: { class_type: 'CLIPTextEncode', inputs: { text: 'blurry, lowres', clip: ['1', 1] } },
  4: { class_type: 'EmptyLatentImage', inputs: { width: 512, height: 512, batch_size: 1 } },
  5: {
    class_type: 'KSampler',
    inputs: {
      seed: 918273645, steps: 24, cfg: 6.5, sampler_name: 'dpmpp_2m', scheduler: 'karras', denoise: 1,
      model: ['1', 0], positive: ['2', 0], negative: ['3', 0], latent_image: ['4', 0],
    },
  },
});
const SD_PARAMETERS = [
  'masterpiece, a red fox in the snow',
  'Negative prompt: lowres, bad anatomy',
  'Steps: 28, Sampler: Euler a, CFG scale: 7, Seed: 123456789, Size: 96x64, Model hash: 0123abcd, Model: foxMix_v3',
].join('\n');
// "こんにちは、世界。\n日本語のテキストです。" in Shift_JIS.
const SHIFT_JIS_TEXT = Buffer.from(
  '82b182f182c982bf82cd814190a28a458142' + '0a' + '93fa967b8cea82cc8365834c8358836782c582b78142',
  'hex',
);
const DECODED_TEXT = 'こんにちは、世界。\n日本語のテキストです。';

const FILES = [
  ['comfy.png', () => pngBytes(120, 80, [220, 120, 60], { prompt: COMFY_PROMPT })],
  ['webui.png', () => pngBytes(96, 64, [60, 120, 220], { parameters: SD_PARAMETERS })],
  ['plain.png', () => pngBytes(64, 64, [90, 200, 90])],
  ['clip.webm', null],
  ['tone.ogg', null],
  ['note.txt', () => SHIFT_JIS_TEXT],
  ['book.zip', null],
];

let serve;
let browser;
let folder;
let missing = null;
const ids = {};

before(async () => {
  serve = await startServe(BUILD);
  browser = await launchBrowser();
  missing = await missingCommand(serve, ['get_catalog_window', 'scan_folder', 'get_viewer_metadata', 'read_item_text']);
  folder = join(tempDir('lorvane-e2e-viewer-'), 'ビューア');
  mkdirSync(folder);
  gstreamerMedia(folder, { seconds: 10 });
  writeZip(join(folder, 'book.zip'), [
    ['pages/01.png', pngBytes(40, 60, [250, 200, 40])],
    ['pages/02.png', pngBytes(40, 60, [40, 200, 250])],
  ]);
  for (const [name, bytes] of FILES) {
    const path = join(folder, name);
    if (bytes) writeFileSync(path, bytes());
    ids[name] = itemId(path);
  }
  if (!missing) await scanServedFolder(serve, folder);
});

after(async () => {
  await browser?.close();
  await serve?.stop();
  if (folder) rmSync(join(folder, '..'), { recursive: true, force: true });
});

/** The gallery's tiles as file names, in the list's order. */
async function tileOrder(page) {
  const order = await page.$$eval('[data-tile-id]', (tiles) => tiles.map((tile) => tile.getAttribute('data-tile-id')));
  return order.map((id) => Object.keys(ids).find((name) => ids[name] === id));
}

async function openGallery() {
  const page = await browser.context.newPage();
  const calls = [];
  page.on('request', (request) => {
    if (request.method() === 'POST') calls.push({ name: decodeURIComponent(new URL(request.url()).pathname.slice(5)), body: request.postData() });
  });
  await page.goto(serve.url);
  await bootPhase(page, 'ready');
  await page.waitForFunction((count) => document.querySelectorAll('[data-tile-id]').length === count, FILES.length);
  return { page, calls };
}

const shownName = (page) => page.locator('[data-viewer-file-name]').textContent();

async function waitShown(page, name) {
  await page.waitForFunction((expected) => document.querySelector('[data-viewer-file-name]')?.textContent === expected, name);
}

/** Waits until the picture's drawn width satisfies `check` (its zoom may ease in); fails with `message` at the hang guard. */
async function drawnWidth(picture, check, message) {
  const deadline = Date.now() + HANG_GUARD_MS;
  let width = (await picture.boundingBox()).width;
  while (!check(width) && Date.now() <= deadline) {
    await picture.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    width = (await picture.boundingBox()).width;
  }
  assert.ok(check(width), `${message}: ${width} px`);
}

async function panelText(page) {
  await page.waitForSelector('[data-metadata-state="shown"], [data-metadata-state="none"]');
  return page.locator('[data-metadata-panel]').innerText();
}

describe('the media viewer', () => {
  it('opens from a tile, steps with the arrow keys and the wheel, marks a favourite and closes with Escape', async (t) => {
    if (missing) return t.skip(missing);
    const { page, calls } = await openGallery();
    const order = await tileOrder(page);
    assert.deepEqual([...order].sort(), FILES.map(([name]) => name).sort());

    await page.click(`[data-tile-id="${ids[order[1]]}"]`);
    await waitShown(page, order[1]);
    assert.equal(await page.locator('[data-viewer-position]').textContent(), `2 / ${FILES.length}`);
    await page.keyboard.press('ArrowRight');
    await waitShown(page, order[2]);
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    await waitShown(page, order[0]);
    // The first item: no previous button, and ArrowLeft stays.
    assert.equal(await page.locator('[data-viewer-nav="previous"]').count(), 0);
    await page.keyboard.press('ArrowLeft');
    assert.equal(await shownName(page), order[0]);

    const media = await page.locator('[data-viewer-media]').boundingBox();
    await page.mouse.move(media.x + media.width / 2, media.y + media.height / 2);
    // Two ticks within 200 ms step once.
    await page.mouse.wheel(0, 100);
    await page.mouse.wheel(0, 100);
    await waitShown(page, order[1]);
    // Both ticks were handled before the wheel calls returned; one frame later the view shows their outcome.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))));
    assert.equal(await shownName(page), order[1]);
    // A tick within 200 ms of the accepted one is ignored, so ticks up are sent until one lands; the first
    // item has no previous one, so a later tick cannot step past it.
    await eventually(async () => {
      await page.mouse.wheel(0, -100);
      assert.equal(await shownName(page), order[0]);
    });

    await page.click('[data-viewer-nav="next"]');
    await waitShown(page, order[1]);
    // The favourite goes through the gallery's own operation and shows at once.
    await page.click('[data-viewer-footer] [title="お気に入り"]');
    await page.waitForSelector('[data-viewer-footer] [title="お気に入り"][aria-pressed="true"]');
    assert.ok(calls.some((c) => c.name === 'toggle_favorite' && JSON.parse(c.body).id === ids[order[1]]));
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-viewer]', { state: 'detached' });
    await page.close();
  });

  it('zooms in and out from the footer and switches to one-to-one with a double click', async (t) => {
    if (missing) return t.skip(missing);
    const { page } = await openGallery();
    await page.click(`[data-tile-id="${ids['comfy.png']}"]`);
    await page.waitForSelector('img[data-viewer-picture="ready"]');
    const label = () => page.locator('[data-viewer-zoom-label]').textContent();
    const picture = page.locator('img[data-viewer-picture]');
    const width = async () => (await picture.boundingBox()).width;
    const fitted = Number((await label()).replace('%', ''));
    assert.ok(fitted > 100, `a 120 × 80 picture is enlarged to fit the view, shown as ${fitted}%`);
    const fittedWidth = await width();

    await page.click('[title="拡大 (+)"]');
    await page.click('[title="拡大 (+)"]');
    assert.equal(await label(), `${Math.round(fitted * 1.5)}%`);
    await drawnWidth(picture, (w) => Math.abs(w - fittedWidth * 1.5) < 2, 'the picture is drawn 1.5 times as wide');
    await page.click('[title="縮小 (-)"]');
    assert.equal(await label(), `${Math.round(fitted * 1.25)}%`);

    await page.click('[title="原寸大 (1:1)"]');
    assert.equal(await label(), '100%');
    await drawnWidth(picture, (w) => Math.round(w) === 120, 'the picture is drawn at its own 120 px');
    for (let i = 0; i < 5; i++) await page.click('[title="縮小 (-)"]');
    assert.equal(await label(), '20%');

    await page.click('[title="全体表示 (Fit)"]');
    assert.equal(await label(), `${fitted}%`);
    await picture.dblclick();
    assert.equal(await label(), '100%');
    await screenshot(page, 'viewer-one-to-one');
    await page.close();
  });

  it('shows the prompt, seed and model of a ComfyUI and an SD WebUI picture in the panel', async (t) => {
    if (missing) return t.skip(missing);
    const { page, calls } = await openGallery();
    await page.click(`[data-tile-id="${ids['comfy.png']}"]`);
    const comfy = await panelText(page);
    for (const text of ['メタデータ & 情報', '生成ツール: comfyui', 'a lighthouse at dusk, oil painting', 'blurry, lowres', 'モデル: dreamStation_v5.safetensors', 'Seed: 918273645', 'Steps: 24', 'Sampler: dpmpp_2m', 'CFG: 6.5', '解像度: 120 × 80']) {
      assert.ok(comfy.includes(text), `the panel shows ${text}:\n${comfy}`);
    }
    await screenshot(page, 'viewer-comfyui-panel');
    await page.keyboard.press('Escape');
    await page.click(`[data-tile-id="${ids['webui.png']}"]`);
    await waitShown(page, 'webui.png');
    await page.waitForFunction(() => document.querySelector('[data-metadata-panel]')?.textContent.includes('foxMix_v3'));
    const webui = await panelText(page);
    for (const text of ['生成ツール: sdwebui', 'masterpiece, a red fox in the snow', 'lowres, bad anatomy', 'モデル: foxMix_v3', 'Seed: 123456789', 'Sampler: Euler a']) {
      assert.ok(webui.includes(text), `the panel shows ${text}:\n${webui}`);
    }
    // The neighbours' metadata came in one batched call of at most five items.
    const batches = calls.filter((c) => c.name === 'get_viewer_metadata').map((c) => JSON.parse(c.body).requests.length);
    assert.ok(batches.length >= 1 && batches.every((n) => n >= 1 && n <= 5), `batches ${batches}`);
    await page.keyboard.press('Escape');
    await page.click(`[data-tile-id="${ids['plain.png']}"]`);
    await waitShown(page, 'plain.png');
    assert.ok((await panelText(page)).includes('AI生成メタデータは見つかりませんでした'));
    await page.close();
  });

  it('says so when the metadata cannot be read, and reads it on a retry once the back end answers again', async (t) => {
    if (missing) return t.skip(missing);
    const { page } = await openGallery();
    // The back end stops answering the viewer's metadata lookups, as a stopped one does.
    let refused = 0;
    await page.route('**/ipc/get_viewer_metadata', (route) => {
      refused++;
      return route.abort('connectionrefused');
    });
    await page.click(`[data-tile-id="${ids['comfy.png']}"]`);
    await page.waitForSelector('[data-metadata-state="failed"]');
    const panel = page.locator('[data-metadata-panel]');
    assert.match(await panel.innerText(), /メタデータを読み込めませんでした/);
    assert.doesNotMatch(await panel.innerText(), /AI生成メタデータは見つかりませんでした/);
    assert.ok(refused >= 1);
    await screenshot(page, 'viewer-metadata-failed');
    await page.unroute('**/ipc/get_viewer_metadata');
    await panel.getByRole('button', { name: '再試行' }).click();
    await page.waitForSelector('[data-metadata-state="shown"]');
    assert.match(await panel.innerText(), /a lighthouse at dusk, oil painting/);
    await page.close();
  });

  it('decodes the Shift_JIS text file and focuses it for scrolling', async (t) => {
    if (missing) return t.skip(missing);
    const { page } = await openGallery();
    await page.click(`[data-tile-id="${ids['note.txt']}"]`);
    await page.waitForSelector('[data-viewer-text="loaded"]');
    assert.equal(await page.locator('[data-viewer-text]').textContent(), DECODED_TEXT);
    await page.click('[data-viewer-text]');
    assert.equal(await page.locator('[data-viewer-text-hint]').textContent(), 'フォーカス中: テキストスクロール（外側クリックで前後移動）');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('[data-viewer-text-hint]').textContent(), 'クリックでスクロール操作を有効化');
    await screenshot(page, 'viewer-text');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-viewer]', { state: 'detached' });
    await page.close();
  });

  it('plays the WebM video with its controls, and shows the Ogg file with its waveform', async (t) => {
    if (missing) return t.skip(missing);
    const { page } = await openGallery();
    await page.click(`[data-tile-id="${ids['clip.webm']}"]`);
    const video = 'video[data-viewer-video]';
    await page.waitForFunction((selector) => (document.querySelector(selector)?.currentTime ?? 0) > 0.3, video);
    await page.keyboard.press('Space');
    assert.equal(await page.locator('[title="再生 (Space)"]').count(), 1);
    const paused = await page.$eval(video, (v) => ({ time: v.currentTime, duration: v.duration, paused: v.paused }));
    assert.ok(paused.paused && Math.abs(paused.duration - 10) < 0.2, JSON.stringify(paused));
    await page.keyboard.press('l');
    await page.waitForFunction(([selector, to]) => Math.abs(document.querySelector(selector).currentTime - to) < 0.05, [video, paused.time + 5]);
    assert.match(await page.locator('[data-viewer-time]').textContent(), /^00:0[5-9] \/ 00:10$/);
    await page.keyboard.press('j');
    await page.waitForFunction(([selector, to]) => Math.abs(document.querySelector(selector).currentTime - to) < 0.05, [video, paused.time]);
    await page.keyboard.press('Escape');
    await page.click(`[data-tile-id="${ids['tone.ogg']}"]`);
    await waitShown(page, 'tone.ogg');
    await page.waitForSelector('canvas[data-viewer-waveform]');
    const lit = await page.$eval('canvas[data-viewer-waveform]', (canvas) => {
      const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      let count = 0;
      for (let i = 3; i < pixels.length; i += 4) if (pixels[i] > 0) count++;
      return count;
    });
    assert.ok(lit > 2000, `the waveform draws its bars (${lit} pixels)`);
    assert.equal(await page.locator('[data-viewer-stage="audio"]').innerText().then((text) => text.includes('OGG AUDIO')), true);
    await page.close();
  });

  it('previews an archive it steps onto with its first pictures from the archive scheme', async (t) => {
    if (missing) return t.skip(missing);
    const { page } = await openGallery();
    const order = await tileOrder(page);
    const at = order.indexOf('book.zip');
    // Archives open elsewhere; the viewer reaches one from a neighbour.
    const neighbour = order[at > 0 ? at - 1 : at + 1];
    await page.click(`[data-tile-id="${ids[neighbour]}"]`);
    await waitShown(page, neighbour);
    await page.keyboard.press(at > 0 ? 'ArrowRight' : 'ArrowLeft');
    await waitShown(page, 'book.zip');
    await page.waitForFunction(() => {
      const pictures = [...document.querySelectorAll('[data-viewer-stage="archive-preview"] img[data-viewer-picture="ready"]')];
      return pictures.length === 2 && pictures.every((img) => img.naturalWidth === 40);
    }, null);
    const entries = await page.$$eval('[data-viewer-stage="archive-preview"] img', (images) => images.map((img) => new URL(img.src).searchParams.get('entry')));
    assert.deepEqual(entries, ['pages/01.png', 'pages/02.png']);
    await screenshot(page, 'viewer-archive-preview');
    await page.close();
  });
});
