// The sidebar's folder views and the settings page's database sections in a real browser against the real
// back end. Over HTTP there is no native folder dialog: the test answers the dialog request itself.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { bootPhase, buildDir, eventually, itemId, launchBrowser, pngBytes, querySql, runSql, scanServedFolder, screenshot, startServe, tempDir } from './support.mjs';

const BUILD = buildDir();

const DIALOG = 'plugin:dialog|open';

let serve;
let browser;
let media;
const folders = [];

/** A fresh folder holding the named PNG pictures (of `size` pixels square), removed after the tests. */
function pictureFolder(prefix, names, size = 16) {
  const folder = tempDir(prefix);
  folders.push(folder);
  names.forEach((name, n) => writeFileSync(join(folder, name), pngBytes(size, size, [40 * n, 120, 200])));
  return folder;
}

/** The catalog's item count and watched-folder rows for a folder. */
function catalogOf(folder, server = serve) {
  const [[items]] = querySql(
    server.catalog,
    `SELECT count(*) FROM items JOIN directories d ON d.id = items.directory_id WHERE d.path = '${folder}' OR d.path LIKE '${folder}/%';`,
  );
  const watched = querySql(server.catalog, `SELECT path FROM watched_folders WHERE path = '${folder}';`).length;
  return { items: Number(items), watched };
}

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
  for (const folder of folders) rmSync(folder, { recursive: true, force: true });
});

/**
 * A booted page of `server` whose folder dialog answers `answer` (or, when it is a function, what it
 * returns at each opening) and whose command calls are recorded.
 */
async function openPage(answer, server = serve) {
  const page = await browser.context.newPage();
  const calls = [];
  page.on('request', (request) => {
    const path = new URL(request.url()).pathname;
    if (request.method() === 'POST' && path.startsWith('/ipc/')) {
      calls.push({ name: decodeURIComponent(path.slice(5)), args: JSON.parse(request.postData() || '{}') });
    }
  });
  const answered = [];
  page.on('requestfinished', (request) => {
    const path = new URL(request.url()).pathname;
    if (path.startsWith('/ipc/')) answered.push(decodeURIComponent(path.slice(5)));
  });
  await page.route(
    (url) => decodeURIComponent(url.pathname) === `/ipc/${DIALOG}`,
    (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(typeof answer === 'function' ? answer() : answer) }),
  );
  await page.goto(server.url);
  await bootPhase(page, 'ready');
  return { page, calls, answered };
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
      removeStrayNewFolder: true,
    });
    // The row shows the registration before the scan's request leaves, and the browser reports the request
    // to this process a moment after that.
    const scan = await eventually(() => {
      const call = calls.find((c) => c.name === 'scan_folder');
      assert.ok(call, 'no scan_folder call');
      return call;
    });
    assert.deepEqual(scan.args, { folderPath: media });
    assert.equal(await row.getByTitle(media).count(), 1);
    await screenshot(page, 'sidebar-added-folder');
    await page.close();
  });

  it('previews a folder: its row with the file count, nothing in the catalog; promoting it makes a media folder row with its tiles', async () => {
    const names = ['p1.png', 'p2.png', 'p3.png'];
    const preview = pictureFolder('lorvane-e2e-preview-', names);
    const { page, calls } = await openPage(preview);
    await page.getByTitle('DBを汚さず一時的にフォルダをプレビュー').click();
    const row = page.locator(`[data-temp-row="${preview}"]`);
    await row.getByText('3 件', { exact: true }).waitFor();
    assert.equal(await row.getByTitle(`一時プレビュー: ${preview}`).getAttribute('aria-pressed'), 'true');
    assert.deepEqual(
      calls.filter((c) => c.name === 'scan_temp_folder').map((c) => c.args),
      [{ folderPath: preview }],
    );
    assert.deepEqual(catalogOf(preview), { items: 0, watched: 0 });
    await row.hover();
    await screenshot(page, 'sidebar-temp-preview');

    await row.getByTitle('メディアフォルダに登録（DBに追加）').click();
    await page.locator(`[data-folder-row="${preview}"]`).waitFor();
    await row.waitFor({ state: 'detached' });
    assert.equal(await page.getByText('一時的に覗きたいフォルダを追加（DBに保存されません）', { exact: true }).count(), 1);
    const promote = calls.find((c) => c.name === 'promote_temp_folder');
    assert.equal(promote.args.folderPath, preview);
    assert.equal(typeof promote.args.generation, 'number');
    assert.ok(!calls.some((c) => c.name === 'scan_folder'), 'a promotion scans nothing again');
    assert.deepEqual(catalogOf(preview), { items: 3, watched: 1 });
    for (const name of names) await page.locator(`[data-tile-id="${itemId(join(preview, name))}"]`).waitFor();
    await screenshot(page, 'sidebar-promoted-preview');
    await page.close();
  });

  it('a chosen preview fills the gallery with its own pictures while the catalog stays empty, and gives the gallery back', async () => {
    const names = ['g1.png', 'g2.png', 'g3.png', 'g4.png'];
    const preview = pictureFolder('lorvane-e2e-preview-gallery-', names, 96);
    const { page, calls } = await openPage(preview);
    await page.getByTitle('DBを汚さず一時的にフォルダをプレビュー').click();
    await page.locator(`[data-temp-row="${preview}"]`).getByText('4 件', { exact: true }).waitFor();
    const ids = names.map((name) => itemId(join(preview, name)));
    await page.waitForFunction(
      (expected) => {
        const tiles = [...document.querySelectorAll('[data-tile-id]')];
        if (tiles.map((tile) => tile.getAttribute('data-tile-id')).sort().join() !== [...expected].sort().join()) return false;
        return tiles.every((tile) => {
          const img = tile.querySelector('img');
          return img !== null && img.complete && img.naturalWidth > 0;
        });
      },
      ids,
    );
    const tiles = await page.$$eval('[data-tile-id]', (elements) =>
      elements.map((tile) => ({
        id: tile.getAttribute('data-tile-id'),
        src: tile.querySelector('img').getAttribute('src'),
        size: `${tile.querySelector('img').naturalWidth}x${tile.querySelector('img').naturalHeight}`,
        badge: tile.querySelector('[data-badge="temp"]')?.getAttribute('title') ?? null,
      })),
    );
    for (const tile of tiles) {
      assert.match(tile.src, new RegExp(`lor-asset/\\?id=${tile.id}&m=\\d+$`));
      assert.equal(tile.size, '96x96');
      assert.equal(tile.badge, '一時プレビュー（DB未登録）');
    }
    assert.equal(await page.getByTestId('gallery-title').innerText(), `⚡ 一時: ${basename(preview)}`);
    // The pictures came by id from the preview's registry: nothing of the folder is in the catalog.
    assert.deepEqual(catalogOf(preview), { items: 0, watched: 0 });
    assert.deepEqual(querySql(serve.catalog, `SELECT count(*) FROM directories WHERE path LIKE '${preview}%';`), [['0']]);
    assert.equal(calls.filter((c) => c.name === 'get_catalog_window' && c.args.extraItems.length > 0).length, 0);
    await screenshot(page, 'gallery-temp-preview');

    // The whole gallery holds the preview's pictures too, merged into the catalog's window.
    await page.getByTitle(`一時プレビュー: ${preview}`).click();
    await eventually(() => assert.ok(calls.some((c) => c.name === 'get_catalog_window' && c.args.extraItems.length === names.length)));
    assert.equal(await page.getByTestId('gallery-title').innerText(), 'ギャラリー');
    for (const id of ids) await page.locator(`[data-tile-id="${id}"]`).waitFor();

    const row = page.locator(`[data-temp-row="${preview}"]`);
    await row.hover();
    await row.getByTitle('一時プレビューを閉じる').click();
    await row.waitFor({ state: 'detached' });
    for (const id of ids) await page.locator(`[data-tile-id="${id}"]`).waitFor({ state: 'detached' });
    await page.close();
  });

  it('a preview of more files than its first answer holds grows in the gallery as its chunks arrive', async () => {
    const preview = tempDir('lorvane-e2e-preview-chunks-');
    folders.push(preview);
    const count = 1234;
    const picture = pngBytes(8, 8, [90, 160, 90]);
    for (let n = 0; n < count; n++) writeFileSync(join(preview, `c${String(n).padStart(4, '0')}.png`), picture);
    const { page, calls } = await openPage(preview);
    const chunks = [];
    await page.exposeFunction('__chunkSeen', (items) => chunks.push(items));
    // A second listener of the event stream counts the chunks; it is open before the preview starts.
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          const source = new EventSource('/events');
          source.addEventListener('temp-scan-chunk', (message) => window.__chunkSeen(JSON.parse(message.data).items.length));
          source.addEventListener('open', resolve, { once: true });
        }),
    );
    await page.getByTitle('DBを汚さず一時的にフォルダをプレビュー').click();
    await page.locator(`[data-temp-row="${preview}"]`).getByText(`${count} 件`, { exact: true }).waitFor();
    await page.getByTestId('gallery-count').getByText('1,234 件', { exact: true }).waitFor();
    // The first answer held 500 files; the rest came as events, and none of it went into the catalog.
    assert.deepEqual(chunks, [500, 234]);
    assert.equal(calls.filter((c) => c.name === 'scan_temp_folder').length, 1);
    assert.deepEqual(catalogOf(preview), { items: 0, watched: 0 });
    await page.locator('[data-tile-id] img').first().waitFor();
    await page.close();
  });

  it('removing a media folder drops its row, its catalog rows and its tiles', async () => {
    const names = ['r1.png', 'r2.png'];
    const removed = pictureFolder('lorvane-e2e-remove-', names);
    const { page, calls } = await openPage(removed);
    await page.getByTitle('メディアフォルダを追加').click();
    const row = page.locator(`[data-folder-row="${removed}"]`);
    await row.waitFor();
    await eventually(() => assert.deepEqual(catalogOf(removed), { items: 2, watched: 1 }));
    const tiles = names.map((name) => page.locator(`[data-tile-id="${itemId(join(removed, name))}"]`));
    for (const tile of tiles) await tile.waitFor();
    await row.hover();
    await row.getByTitle('メディアフォルダから解除').click();
    await row.waitFor({ state: 'detached' });
    assert.deepEqual(calls.find((c) => c.name === 'remove_watched_folder').args, { folderPath: removed, removeItems: true });
    // The items go in a background clean-up after the answer.
    await eventually(() => assert.deepEqual(catalogOf(removed), { items: 0, watched: 0 }));
    for (const tile of tiles) await tile.waitFor({ state: 'detached' });
    await page.reload();
    await bootPhase(page, 'ready');
    await page.locator('[data-media-folder-list]').waitFor();
    assert.equal(await page.locator(`[data-folder-row="${removed}"]`).count(), 0);
    await page.close();
  });

  it('Tab reaches a folder row’s remove button and a preview’s promote and close buttons, and shows each while focused', async () => {
    const own = await startServe(BUILD);
    try {
      const watched = pictureFolder('lorvane-e2e-keys-watched-', ['k1.png']);
      const preview = pictureFolder('lorvane-e2e-keys-preview-', ['k2.png', 'k3.png']);
      await scanServedFolder(own, watched);
      const { page } = await openPage(preview, own);
      await page.locator(`[data-folder-row="${watched}"]`).waitFor();
      await page.getByTitle('DBを汚さず一時的にフォルダをプレビュー').click();
      const row = page.locator(`[data-temp-row="${preview}"]`);
      await row.getByText('2 件', { exact: true }).waitFor();
      // The pointer is over neither row: only the focus can show their buttons.
      await page.mouse.move(900, 500);
      const focused = () =>
        page.evaluate(() => ({ title: document.activeElement?.getAttribute('title'), opacity: getComputedStyle(document.activeElement).opacity }));

      await page.focus(`[data-folder-row="${watched}"] button[title="${watched}"]`);
      await page.keyboard.press('Tab');
      assert.deepEqual(await focused(), { title: 'メディアフォルダから解除', opacity: '1' });
      await page.focus(`[data-temp-row="${preview}"] button[title="一時プレビュー: ${preview}"]`);
      await page.keyboard.press('Tab');
      assert.deepEqual(await focused(), { title: 'メディアフォルダに登録（DBに追加）', opacity: '1' });
      await page.keyboard.press('Tab');
      assert.deepEqual(await focused(), { title: '一時プレビューを閉じる', opacity: '1' });
      await page.keyboard.press('Enter');
      await row.waitFor({ state: 'detached' });
      await page.close();
    } finally {
      await own.stop();
    }
  });

  it('adding the parent of a media folder absorbs it and says so', async () => {
    const parent = tempDir('lorvane-e2e-parent-');
    folders.push(parent);
    const child = join(parent, 'child');
    mkdirSync(child);
    writeFileSync(join(child, 'c.png'), pngBytes(16, 16, [200, 40, 40]));
    writeFileSync(join(parent, 'p.png'), pngBytes(16, 16, [40, 200, 40]));
    const answers = [child, parent];
    const { page } = await openPage(() => answers.shift() ?? null);
    await page.getByTitle('メディアフォルダを追加').click();
    // The row shows from the start of the scan; its remove button only once the scan has answered.
    await page.locator(`[data-folder-row="${child}"]`).getByTitle('メディアフォルダから解除').waitFor({ state: 'attached' });
    await page.getByTitle('メディアフォルダを追加').click();
    await page.getByText('親フォルダに統合しました（1件の子フォルダ登録を吸収）', { exact: true }).waitFor();
    await page.locator(`[data-folder-row="${parent}"]`).waitFor();
    await page.locator(`[data-folder-row="${child}"]`).waitFor({ state: 'detached' });
    await eventually(() => {
      assert.deepEqual(catalogOf(parent), { items: 2, watched: 1 });
      assert.equal(catalogOf(child).watched, 0);
    });
    await page.close();
  });
});

/**
 * The folder scanned by one server, which then ends with `settings` changed; three pictures are added to the
 * folder while no server runs, and a second server starts on the same data folder.
 */
async function restartAfterAdding(folder, settings) {
  const first = await startServe(BUILD);
  try {
    await scanServedFolder(first, folder);
    await eventually(() => assert.equal(catalogOf(folder, first).items, 2));
    const stored = JSON.parse((await first.call('get_app_settings')).text);
    const saved = await first.call('save_app_settings', { settings: { ...stored, ...settings } });
    assert.equal(saved.status, 200, saved.text);
  } finally {
    await first.stop({ keepData: true });
  }
  const added = ['n1.png', 'n2.png', 'n3.png'];
  added.forEach((name, n) => writeFileSync(join(folder, name), pngBytes(24, 24, [200, 60 * n, 40])));
  return { server: await startServe(BUILD, { dataDir: first.dataDir }), added };
}

describe('the settings page', () => {
  it('a quick rescan after a restart counts the three files added while the program was stopped', async () => {
    const folder = pictureFolder('lorvane-e2e-rescan-', ['s1.png', 's2.png']);
    // The boot's own rescan would find the files first; the button's answer is the one looked at here.
    const { server, added } = await restartAfterAdding(folder, { quick_scan_on_startup: false });
    let page;
    try {
      assert.equal(catalogOf(folder, server).items, 2);
      ({ page } = await openPage(null, server));
      await page.locator(`[data-folder-row="${folder}"]`).waitFor();
      await page.getByTitle('設定 (キャッシュクリア・再スキャン)').click();
      const database = page.getByRole('region', { name: 'データベース' });
      await database.getByRole('button', { name: '今すぐ差分スキャン' }).click();
      await database
        .getByRole('status')
        .getByText('差分スキャン完了: 追加 3件 / 更新 0件 / 削除 0件 (全5ファイル走査)', { exact: true })
        .waitFor();
      await database.scrollIntoViewIfNeeded();
      await screenshot(page, 'settings-quick-rescan-after-restart');
      assert.equal(catalogOf(folder, server).items, 5);
      await page.getByTitle('ギャラリーに戻る').click();
      for (const name of added) await page.locator(`[data-tile-id="${itemId(join(folder, name))}"]`).waitFor();
    } finally {
      await page?.close();
      await server.stop();
    }
  });

  it('the boot’s own quick rescan brings in the files added while the program was stopped', async () => {
    const folder = pictureFolder('lorvane-e2e-boot-rescan-', ['b1.png', 'b2.png']);
    const { server, added } = await restartAfterAdding(folder);
    let page;
    try {
      let calls;
      ({ page, calls } = await openPage(null, server));
      for (const name of added) await page.locator(`[data-tile-id="${itemId(join(folder, name))}"]`).waitFor();
      assert.deepEqual(calls.filter((c) => c.name === 'quick_rescan').map((c) => c.args), [{ deferAnalysis: true }]);
      assert.equal(catalogOf(folder, server).items, 5);
    } finally {
      await page?.close();
      await server.stop();
    }
  });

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

  it('the clean-up removes the rows of files gone from disk; while the catalog is locked it shows the error, not zeros', async () => {
    const kept = pictureFolder('lorvane-e2e-cleanup-', ['k1.png']);
    const { page, calls, answered } = await openPage(kept);
    // The boot's own quick rescan would drop the rows below before the clean-up sees them.
    await eventually(() => assert.ok(answered.includes('quick_rescan')));
    await page.getByTitle('メディアフォルダを追加').click();
    await page.locator(`[data-folder-row="${kept}"]`).waitFor();
    await eventually(() => assert.equal(catalogOf(kept).items, 1));
    // The watcher drops the rows of files deleted while it runs; these two stand for files deleted while the
    // program was not running: their rows are in the catalog, the files are not on disk.
    runSql(
      serve.catalog,
      ['g1.png', 'g2.png']
        .map(
          (name) => `INSERT INTO items (id, directory_id, file_name, extension, media_type, file_size, created_at, modified_at)
            SELECT '${itemId(join(kept, name))}', directory_id, '${name}', 'png', 'image', 10, created_at, modified_at FROM items
            WHERE id = '${itemId(join(kept, 'k1.png'))}';`,
        )
        .join('\n'),
    );
    assert.equal(catalogOf(kept).items, 3);

    await page.getByTitle('設定 (キャッシュクリア・再スキャン)').click();
    const database = page.getByRole('region', { name: 'データベース' });
    const button = database.getByRole('button', { name: 'データベース最適化' });
    // Another writer holds the catalog past the back end's wait for it: the deletion fails for real.
    const holder = spawn('sqlite3', [serve.catalog], { stdio: ['pipe', 'ignore', 'inherit'] });
    // It waits its turn: the back end may be writing at that moment.
    holder.stdin.write('.timeout 10000\nBEGIN IMMEDIATE;\nSELECT 1;\n');
    await eventually(() => {
      assert.throws(() => runSql(serve.catalog, '.timeout 0\nBEGIN IMMEDIATE; ROLLBACK;'));
    });
    try {
      await button.click();
      await database.getByRole('button', { name: '最適化中...' }).waitFor();
      const status = database.getByRole('status');
      await status.getByText(/^エラーが発生しました: /).waitFor();
      assert.match(await status.innerText(), /^エラーが発生しました: .*locked/);
      await database.scrollIntoViewIfNeeded();
      await screenshot(page, 'settings-cleanup-failed');
    } finally {
      const ended = new Promise((r) => holder.once('exit', r));
      holder.stdin.end('ROLLBACK;\n');
      await ended;
    }
    assert.equal(catalogOf(kept).items, 3);

    await button.click();
    await database
      .getByText('データベースの最適化（存在しないファイルの整理・縮小）が完了しました（2件 削除）。', { exact: true })
      .waitFor();
    assert.deepEqual(
      calls.filter((c) => c.name === 'cleanup_missing_items').map((c) => c.args),
      [{}, {}],
    );
    assert.equal(catalogOf(kept).items, 1);
    await database.scrollIntoViewIfNeeded();
    await screenshot(page, 'settings-database-cleanup');
    await page.close();
  });
});
