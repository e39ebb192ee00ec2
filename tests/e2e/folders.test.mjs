// The sidebar's folder views and the settings page's database sections in a real browser against the real
// back end. Over HTTP there is no native folder dialog: the test answers the dialog request itself.
import assert from 'node:assert/strict';
import { rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { bootPhase, launchBrowser, screenshot, startServe, tempDir } from './support.mjs';

const BUILD = process.env.LORVANE_BUILD_DIR;
if (!BUILD) throw new Error('LORVANE_BUILD_DIR names the build folder (tests/e2e/run-browser.sh sets it)');

const DIALOG = 'plugin:dialog|open';

let serve;
let browser;
let media;

before(async () => {
  serve = await startServe(BUILD);
  browser = await launchBrowser();
  media = tempDir('lorvane-e2e-media-');
  writeFileSync(join(media, 'a.png'), Buffer.from('89504e470d0a1a0a', 'hex'));
});

after(async () => {
  await browser?.close();
  await serve?.stop();
  if (media) rmSync(media, { recursive: true, force: true });
});

/** A booted page whose folder dialog answers `answer` and whose command calls are recorded. */
async function openPage(answer) {
  const page = await browser.context.newPage();
  const calls = [];
  page.on('request', (request) => {
    const path = new URL(request.url()).pathname;
    if (request.method() === 'POST' && path.startsWith('/ipc/')) {
      calls.push({ name: decodeURIComponent(path.slice(5)), args: JSON.parse(request.postData() || '{}') });
    }
  });
  await page.route(
    (url) => decodeURIComponent(url.pathname) === `/ipc/${DIALOG}`,
    (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) }),
  );
  await page.goto(serve.url);
  await bootPhase(page, 'ready');
  return { page, calls };
}

describe('the sidebar', () => {
  it('is empty on a new catalog, with both lists and their add buttons', async () => {
    const { page } = await openPage(null);
    await page.getByText('登録されているメディアフォルダはありません', { exact: true }).waitFor();
    await page.getByText('一時的に覗きたいフォルダを追加（DBに保存されません）', { exact: true }).waitFor();
    assert.equal(await page.getByTitle('メディアフォルダを追加').count(), 1);
    assert.equal(await page.getByTitle('DBを汚さず一時的にフォルダをプレビュー').count(), 1);
    await screenshot(page, 'sidebar-empty');
    await page.close();
  });

  it('a cancelled dialog scans nothing', async () => {
    const { page, calls } = await openPage(null);
    const dialog = page.waitForResponse((response) => decodeURIComponent(new URL(response.url()).pathname) === `/ipc/${DIALOG}`);
    await page.getByTitle('メディアフォルダを追加').click();
    await dialog;
    // The scan would follow at once; a round trip of another command gives it the time to show.
    await page.evaluate(() => fetch('/ipc/get_app_settings', { method: 'POST', body: '{}' }));
    const names = calls.map((c) => c.name);
    assert.ok(names.includes(DIALOG));
    assert.ok(!names.includes('scan_folder'));
    await page.close();
  });

  it('adds the folder the dialog chose: the dialog request, the scan, and the folder row', async () => {
    const { page, calls } = await openPage(media);
    await page.getByTitle('メディアフォルダを追加').click();
    const row = page.locator(`[data-folder-row="${media}"]`);
    await row.waitFor();
    assert.deepEqual(calls.find((c) => c.name === DIALOG).args, {
      directory: true,
      multiple: false,
      title: 'メディアフォルダを選択',
      defaultPath: null,
    });
    assert.deepEqual(calls.find((c) => c.name === 'scan_folder').args, { folderPath: media });
    assert.equal(await row.getByTitle(media).count(), 1);
    await screenshot(page, 'sidebar-added-folder');
    await page.close();
  });
});

describe('the settings page', () => {
  it('shows the database and analysis sections with their buttons', async () => {
    const { page } = await openPage(null);
    await page.getByTitle('設定 (キャッシュクリア・再スキャン)').click();
    const database = page.getByRole('region', { name: 'データベース' });
    await database.getByText('ファイルの追加・変更を確認し、データベースを整理します。', { exact: true }).waitFor();
    assert.equal(await database.getByRole('button', { name: '今すぐ差分スキャン' }).getAttribute('title'), 'フォルダ内の新規・変更・削除ファイルを同期し、未解析アイテムを自動で解析します');
    assert.equal(await database.getByRole('button', { name: 'データベース最適化' }).getAttribute('title'), '削除・移動されたファイルを整理し、データベースを最適化・縮小します');
    const analysis = page.getByRole('region', { name: 'メタデータ解析' });
    await analysis.getByText('AIメタデータの未取得項目や、すべての項目を再解析します。', { exact: true }).waitFor();
    assert.equal(await analysis.getByRole('button', { name: '未解析アイテムの再解析' }).count(), 1);
    assert.equal(await analysis.getByRole('button', { name: '全アイテムの再解析' }).count(), 1);
    await database.scrollIntoViewIfNeeded();
    await screenshot(page, 'settings-database-analysis');
    await page.close();
  });
});
