// A video paused for longer than the asset server keeps a silent connection: the server drops the
// connection the player stopped reading, and the player, resumed, asks for the rest with a Range request
// that must be answered for playback to go on past what it had buffered.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { buildDir, eventually, itemId, launchBrowser, missingCommand, scanServedFolder, startServe, tempDir } from './support.mjs';

const BUILD = buildDir();

const IDLE_SECONDS = 2;

let serve;
let browser;
let folder;
let missing = null;
let source;

/** Connections the server side holds open on `port`, as the kernel lists them. */
function establishedOn(port) {
  const out = execFileSync('ss', ['-Htn', 'state', 'established', `( sport = :${port} )`]).toString();
  return out.split('\n').filter((line) => line.trim() !== '').length;
}

before(async () => {
  serve = await startServe(BUILD, { args: ['--asset-idle-timeout', String(IDLE_SECONDS)] });
  browser = await launchBrowser();
  missing = await missingCommand(serve, ['scan_folder']);
  folder = join(tempDir('lorvane-e2e-paused-'), 'video');
  mkdirSync(folder);
  // Noise at a near-lossless quantiser: some 35 MB over 20 s, far more than a paused player reads ahead.
  const file = join(folder, 'noise.webm');
  execFileSync('gst-launch-1.0', ['-q', ...(
    'videotestsrc pattern=snow num-buffers=600 ! video/x-raw,width=320,height=240,framerate=30/1 ! ' +
    `vp8enc deadline=1 target-bitrate=16000000 min-quantizer=0 max-quantizer=4 ! webmmux ! filesink location=${file}`
  ).split(' ')], { stdio: 'ignore' });
  if (missing) return;
  await scanServedFolder(serve, folder);
  source = `${serve.assetBase}lor-asset/item/${itemId(file)}`;
  await eventually(async () => assert.equal((await fetch(source, { method: 'HEAD' })).status, 200), 15_000);
});

after(async () => {
  await browser?.close();
  await serve?.stop();
  if (folder) rmSync(join(folder, '..'), { recursive: true, force: true });
});

describe('a paused video', () => {
  it('plays on past its buffer after the server dropped its idle connection', async (t) => {
    if (missing) return t.skip(missing);
    const page = await browser.context.newPage();
    const ranges = [];
    page.on('request', (request) => {
      if (request.url() === source) ranges.push(request.headers().range);
    });
    const answered = [];
    page.on('response', (response) => {
      if (response.url() === source) answered.push(response.status());
    });
    await page.goto(serve.url);
    await page.evaluate((src) => {
      const video = document.createElement('video');
      video.id = 'paused-video';
      video.muted = true;
      video.preload = 'auto';
      video.src = src;
      document.body.append(video);
      return video.play();
    }, source);
    await page.waitForFunction(() => document.getElementById('paused-video').currentTime > 0.5);
    await page.evaluate(() => document.getElementById('paused-video').pause());

    // The player stops reading once it holds enough; the server then closes the silent connection.
    const assetPort = Number(new URL(source).port);
    const deadline = Date.now() + 30_000;
    while (establishedOn(assetPort) > 0) {
      assert.ok(Date.now() < deadline, 'the asset server kept the paused player\'s connection');
      await new Promise((r) => setTimeout(r, 200));
    }
    const held = await page.evaluate(() => {
      const video = document.getElementById('paused-video');
      return { end: video.buffered.length ? video.buffered.end(video.buffered.length - 1) : 0, duration: video.duration };
    });
    assert.ok(held.end + 2 < held.duration, `the player had read ahead to ${held.end} s of ${held.duration} s`);
    const asked = ranges.length;
    const answeredBefore = answered.length;

    await page.evaluate(() => {
      const video = document.getElementById('paused-video');
      video.playbackRate = 4;
      return video.play();
    });
    await page.waitForFunction((to) => document.getElementById('paused-video').currentTime > to, held.end + 1);
    const resumed = ranges.slice(asked);
    // Every request after the drop is a Range request; the player may read its start again, but it must
    // have asked for what lies past its buffer.
    assert.ok(resumed.length > 0 && resumed.every((range) => /^bytes=\d+-/.test(range ?? '')), `resumed requests: ${resumed}`);
    assert.ok(resumed.some((range) => /^bytes=[1-9]\d*-/.test(range)), `resumed requests: ${resumed}`);
    assert.ok(answered.slice(answeredBefore).every((status) => status === 206), `answers: ${answered}`);
    await page.close();
  });
});
