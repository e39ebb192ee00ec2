// The page's frame in a real browser against the real back end: the title bar, the settings page with its
// commands and saves, and the help dialog with its lazily loaded licence list.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { ARTIFACTS, bootPhase, buildDir, eventually, launchBrowser, screenshot, startServe } from './support.mjs';

const BUILD = buildDir();

let serve;
let browser;

before(async () => {
  serve = await startServe(BUILD);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await serve?.stop();
});

/** A booted page whose command calls (name, parsed arguments, answer status and text) are recorded. */
async function openReadyPage() {
  const page = await browser.context.newPage();
  const calls = [];
  page.on('requestfinished', async (request) => {
    const path = new URL(request.url()).pathname;
    if (request.method() !== 'POST' || !path.startsWith('/ipc/')) return;
    const call = { name: decodeURIComponent(path.slice(5)), args: JSON.parse(request.postData() || '{}') };
    calls.push(call);
    // A call that finishes while the page is closing has no answer to read any more.
    try {
      const response = await request.response();
      // The status marks the call as answered, so it is set only once the text is there too.
      const text = await response?.text();
      call.text = text;
      call.status = response?.status();
    } catch {
      call.status = null;
    }
  });
  await page.goto(serve.url);
  await bootPhase(page, 'ready');
  return { page, calls };
}

function storedSettings() {
  return JSON.parse(readFileSync(join(serve.dataDir, 'settings.json'), 'utf8'));
}

async function openSettings(page) {
  await page.getByTitle('設定 (キャッシュクリア・再スキャン)').click();
  await page.getByRole('heading', { name: '設定 (Settings)' }).waitFor();
}

describe('title bar', () => {
  it('shows the sidebar button, the name, the search field, settings and the window buttons', async () => {
    const { page } = await openReadyPage();
    const bar = page.locator('[data-title-bar]');
    await bar.waitFor();
    for (const title of ['メニューを閉じる', '設定 (キャッシュクリア・再スキャン)', '最小化', '最大化', '閉じる']) {
      assert.equal(await bar.getByTitle(title, { exact: true }).count(), 1, title);
    }
    assert.match(await bar.innerText(), /Lorvane/);
    const search = bar.getByPlaceholder('ギャラリーを検索（プロンプト、モデル名、Seed、タグ...）');
    await search.fill('1girl');
    await bar.getByTitle('検索をクリア').waitFor();
    await screenshot(page, 'title-bar');
    await bar.screenshot({ path: join(ARTIFACTS, 'title-bar-only.png') });
    await page.close();
  });

  it('the sidebar button is saved through the normal save', async () => {
    const { page, calls } = await openReadyPage();
    await page.getByTitle('メニューを閉じる').click();
    await page.getByTitle('メニューを開く').waitFor();
    await eventually(() => assert.equal(storedSettings().is_sidebar_open, false));
    const saves = calls.filter((c) => c.name === 'save_app_settings');
    assert.equal(Object.keys(saves.at(-1).args.settings).length, 16);
    await page.getByTitle('メニューを開く').click();
    await eventually(() => assert.equal(storedSettings().is_sidebar_open, true));
    await page.close();
  });
});

describe('settings page', () => {
  it('choosing システム saves theme "system" and, the headless server having no window, asks for no window theme', async () => {
    const { page, calls } = await openReadyPage();
    await openSettings(page);
    await screenshot(page, 'settings-page');
    const before = calls.length;
    await page.getByRole('radio', { name: 'システム' }).click();
    await eventually(() => assert.equal(storedSettings().theme, 'system'));
    await eventually(() => {
      const since = calls.slice(before);
      assert.ok(since.filter((c) => c.name === 'save_app_settings').length >= 2);
      assert.ok(since.every((c) => 'status' in c), 'every answer read');
    });
    const after = calls.slice(before);
    // Only the window answers set_window_theme: a page over the headless server does not ask for it.
    assert.deepEqual(after.filter((c) => c.name === 'set_window_theme'), []);
    const saves = after.filter((c) => c.name === 'save_app_settings');
    assert.equal(saves[0].args.settings.theme, 'system');
    assert.equal(Object.keys(saves[0].args.settings).length, 10);
    assert.equal(Object.keys(saves[1].args.settings).length, 16);
    assert.ok(saves.every((s) => s.status === 200));
    assert.equal(await page.getByRole('radio', { name: 'システム' }).getAttribute('aria-checked'), 'true');
    await page.getByRole('radio', { name: 'ダーク' }).click();
    await eventually(() => assert.equal(storedSettings().theme, 'dark'));
    await page.close();
  });

  it('switching the GPU off stores disable_gpu and shows the restart notice', async () => {
    const { page } = await openReadyPage();
    await openSettings(page);
    const gpu = page.getByRole('switch', { name: 'GPU ハードウェアアクセラレーション' });
    assert.equal(await gpu.getAttribute('aria-checked'), 'true');
    await gpu.click();
    await page.getByText('設定反映には再起動が必要です').waitFor();
    await page.getByText('GPU描画を無効にし、CPUによるソフトウェア描画で動作します。').waitFor();
    await eventually(() => assert.equal(storedSettings().disable_gpu, true));
    await screenshot(page, 'settings-restart-notice');
    await page.getByRole('button', { name: '今すぐ再起動' }).click();
    await page.getByText(/^再起動に失敗しました: /).waitFor();
    await gpu.click();
    await eventually(() => assert.equal(storedSettings().disable_gpu, false));
    await page.close();
  });

  it('a maintenance button is disabled with its busy label while its command runs', async () => {
    const { page, calls } = await openReadyPage();
    await openSettings(page);
    let release = () => {};
    const held = new Promise((resolve) => (release = resolve));
    let reached = false;
    await page.route('**/ipc/quick_rescan', async (route) => {
      reached = true;
      await held;
      await route.continue();
    });
    const button = page.getByRole('button', { name: '今すぐ差分スキャン' });
    await button.click();
    const busy = page.getByRole('button', { name: 'スキャン中...' });
    await busy.waitFor();
    assert.equal(await busy.isDisabled(), true);
    assert.equal(await page.getByRole('button', { name: 'データベース最適化' }).isDisabled(), false);
    await eventually(() => assert.ok(reached));
    release();
    await button.waitFor();
    assert.equal(await button.isDisabled(), false);
    const section = page.getByRole('region', { name: 'データベース' });
    // The message is the back end's answer to the page's own call: the counts, or its error text.
    const call = await eventually(() => {
      // The boot's own quick rescan defers the analysis; the button's does not (a call without it is never found).
      const found = calls.find((c) => c.name === 'quick_rescan' && c.args.deferAnalysis === false && c.status !== undefined);
      assert.ok(found);
      return found;
    });
    assert.deepEqual(call.args, { deferAnalysis: false });
    const stats = call.status === 200 ? JSON.parse(call.text) : null;
    assert.equal(
      await section.getByRole('status').innerText(),
      stats
        ? `差分スキャン完了: 追加 ${stats.added}件 / 更新 ${stats.updated}件 / 削除 ${stats.deleted}件 (全${stats.total_scanned}ファイル走査)`
        : `エラーが発生しました: ${call.text}`,
    );
    await screenshot(page, 'settings-after-rescan');
    await page.getByTitle('ギャラリーに戻る').click();
    await page.locator('[data-settings-page]').waitFor({ state: 'detached' });
    await page.close();
  });
});

describe('help dialog', () => {
  it('opens, loads the licence list only when its section is opened, and closes with Esc', async () => {
    const { page } = await openReadyPage();
    const licenceRequests = [];
    page.on('request', (request) => {
      if (new URL(request.url()).pathname.endsWith('/licenses.json')) licenceRequests.push(request.url());
    });
    await page.evaluate(() => window.__lorvaneFrame.openHelp());
    const dialog = page.getByRole('dialog', { name: 'Lorvane ガイド & ヘルプ' });
    await dialog.waitFor();
    await screenshot(page, 'help-dialog');
    assert.deepEqual(licenceRequests, []);

    const loaded = page.waitForResponse((response) => new URL(response.url()).pathname.endsWith('/licenses.json'));
    await dialog.getByText('ライセンス・著作権表示を開く').click();
    const response = await loaded;
    assert.equal(response.status(), 200);
    assert.match(response.headers()['content-type'], /^application\/json/);
    const entries = await response.json();
    const names = entries.map((e) => e.name);
    for (const name of ['react', 'react-dom', 'lucide-react']) assert.ok(names.includes(name), name);
    assert.ok(!names.includes('vite') && !names.includes('vitest'), 'development packages are not shipped');
    const list = dialog.locator('[data-license-list] > li');
    await list.first().waitFor();
    assert.equal(await list.count(), Math.min(40, entries.length));
    await dialog.getByPlaceholder('ライブラリ名・ライセンスで検索').fill('react');
    const matching = entries.filter((e) => `${e.name}\n${e.license}`.toLowerCase().includes('react')).length;
    await page.waitForFunction((n) => document.querySelectorAll('[data-license-list] > li').length === n, matching);
    await list.first().scrollIntoViewIfNeeded();
    await screenshot(page, 'help-dialog-licences');
    assert.equal(licenceRequests.length, 1);

    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await page.close();
  });
});
