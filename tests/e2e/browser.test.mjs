// The built page in a real browser against the real back end: boot screens, command answers and errors,
// the event stream, the error logger, suppressed keys and context menu, and the plain-browser mode.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { assertEventually, bootPhase, buildDir, launchBrowser, runSql, screenshot, startFileServer, startServe } from './support.mjs';

const BUILD = buildDir();

const LOADING = ['読み込み中...', 'ライブラリを準備しています'];
const MIGRATING = [
  'データベースを最適化しています...',
  'データベース構造を最新バージョンへ安全に移行しています。',
  '完了までしばらくお待ちください（初回のみ数秒〜数十秒かかります）。',
];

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

/** A new tab on the served page; `holdMigrationCheck` keeps the back end's answer to the check until release. */
async function openPage({ holdMigrationCheck = false } = {}) {
  const page = await browser.context.newPage();
  const posts = [];
  const consoleLines = [];
  page.on('request', (request) => {
    if (request.method() === 'POST') posts.push({ name: decodeURIComponent(new URL(request.url()).pathname.slice(5)), body: request.postData() });
  });
  page.on('console', (message) => consoleLines.push({ type: message.type(), text: message.text() }));
  let release = () => {};
  if (holdMigrationCheck) {
    const held = new Promise((resolve) => (release = resolve));
    await page.route('**/ipc/check_db_migration', async (route) => {
      await held;
      await route.continue();
    });
  }
  return { page, posts, consoleLines, release };
}

async function visibleText(page) {
  return page.evaluate(() => document.body.innerText);
}

describe('the page document', () => {
  it('is the Japanese page with its one script, one stylesheet and favicon', async () => {
    const { page } = await openPage();
    const response = await page.goto(serve.url);
    assert.equal(response.status(), 200);
    assert.match(response.headers()['content-type'], /^text\/html/);
    assert.equal(await page.title(), 'Lorvane');
    assert.equal(await page.getAttribute('html', 'lang'), 'ja');
    assert.equal(await page.locator('script[type="module"]').count(), 1);
    assert.equal(await page.locator('link[rel="stylesheet"]').count(), 1);
    const icon = await page.request.get(new URL(await page.getAttribute('link[rel="icon"]', 'href'), serve.url).href);
    assert.equal(icon.status(), 200);
    assert.equal(icon.headers()['content-type'], 'image/png');
    await bootPhase(page, 'ready');
    // The Japanese texts need the CJK font that setup installs.
    assert.equal(await page.evaluate(() => document.fonts.check('16px "Noto Sans CJK JP"', '読み込み中')), true);
    await page.close();
  });
});

describe('boot', () => {
  it('shows the loading screen until the back end has answered, then reaches ready', async () => {
    const { page, posts, release } = await openPage({ holdMigrationCheck: true });
    await page.goto(serve.url);
    await bootPhase(page, 'init');
    for (const line of LOADING) await page.getByText(line, { exact: true }).waitFor();
    await screenshot(page, 'boot-loading');
    release();
    await bootPhase(page, 'ready');
    const text = await visibleText(page);
    for (const line of [...LOADING, ...MIGRATING]) assert.ok(!text.includes(line), line);
    // The page's own settings saves follow the load; they are the frame's to test. The analysis status asks
    // for its state once, as soon as the page renders, beside the boot; the sidebar's extension list asks
    // for its counts once the page is ready.
    const status = ['get_metadata_scan_status', 'resume_pending_analysis', 'set_metadata_scan_sort', 'get_extension_counts'];
    const names = () => posts.map((p) => p.name).filter((n) => n !== 'write_error_log' && n !== 'save_app_settings');
    // Without folders the gallery's first window is the empty one: the start-up calls follow it at once.
    await assertEventually(() => names().includes('quick_rescan'));
    const counted = posts.findIndex((p) => p.name === 'get_extension_counts');
    assert.ok(counted === -1 || counted > posts.findIndex((p) => p.name === 'get_watched_folders'), 'the extension counts are asked only after the boot');
    assert.deepEqual(
      names().filter((n) => !status.includes(n)),
      [
        'plugin:shell|info',
        'get_app_settings',
        'check_db_migration',
        'get_watched_folders',
        // The reading history map loads as the page becomes ready.
        'get_all_reading_history',
        'start_background_workers',
        'quick_rescan',
      ],
    );
    assert.deepEqual([...new Set(names().filter((n) => status.includes(n)))].sort(), [...status].sort());
    await screenshot(page, 'boot-ready');
    await page.close();
  });

  it('shows the migration screen while the catalog is migrated', async () => {
    // A version-1 catalog: the back end finds the migration pending and carries it out once the test lets
    // the page's request through.
    const old = await startServe(BUILD, { catalogScript: 'tests/catalog/fixtures/version1.sql' });
    try {
      const page = await browser.context.newPage();
      let finishMigration = () => {};
      const held = new Promise((resolve) => (finishMigration = resolve));
      await page.route('**/ipc/run_db_migration', async (route) => {
        await held;
        await route.continue();
      });
      await page.goto(old.url);
      await bootPhase(page, 'migrating');
      for (const line of MIGRATING) await page.getByText(line, { exact: true }).waitFor();
      await screenshot(page, 'boot-migrating');
      finishMigration();
      await bootPhase(page, 'ready');
      assert.deepEqual(await old.call('check_db_migration'), { status: 200, text: 'false' });
      await page.close();
    } finally {
      await old.stop();
    }
  });

  it('shows the failure screen with the back end’s error text, and boots again on retry', async () => {
    const page = await browser.context.newPage();
    // A newer program marked the open catalog with its version; the back end's check refuses it.
    runSql(serve.catalog, 'PRAGMA user_version = 3;');
    try {
      await page.goto(serve.url);
      await bootPhase(page, 'failed');
      const alert = page.getByRole('alert');
      assert.match(await alert.innerText(), /データベースの準備に失敗しました/);
      assert.match(await alert.innerText(), /移行が完了するまで、ライブラリの読み込みを停止しています。/);
      assert.equal(
        await alert.locator('pre').innerText(),
        'DB schema version 3 is newer than supported version 2',
      );
      const retry = page.getByRole('button', { name: '再試行' });
      assert.equal(await retry.evaluate((button) => button === document.activeElement), true);
      await screenshot(page, 'boot-failed');
    } finally {
      runSql(serve.catalog, 'PRAGMA user_version = 2;');
    }
    await Promise.all([page.waitForEvent('load'), page.keyboard.press('Enter')]);
    await bootPhase(page, 'ready');
    await page.close();
  });

  it('takes its theme from the settings the back end stores', async () => {
    const saved = await serve.call('save_app_settings', {
      settings: { is_sidebar_open: true, layout_mode: 'Tile', grid_size: 'medium', sort_by: 'date_desc', theme: 'light' },
    });
    assert.deepEqual(saved, { status: 200, text: 'null' });
    try {
      const { page } = await openPage();
      await page.goto(serve.url);
      await bootPhase(page, 'ready');
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), false);
      await screenshot(page, 'boot-ready-light');
      await page.close();
    } finally {
      await serve.call('save_app_settings', {
        settings: { is_sidebar_open: true, layout_mode: 'Tile', grid_size: 'medium', sort_by: 'date_desc', theme: 'dark' },
      });
    }
  });
});

describe('events', () => {
  it('the page listens to the back end’s event stream', async () => {
    const { page } = await openPage();
    const stream = page.waitForResponse((response) => new URL(response.url()).pathname === '/events');
    await page.goto(serve.url);
    const response = await stream;
    assert.equal(response.status(), 200);
    assert.match(response.headers()['content-type'], /^text\/event-stream/);
    assert.equal(await page.evaluate(() => typeof window.__lorvaneEmit), 'function');
    await page.close();
  });
});

describe('error logger', () => {
  it('hands uncaught errors and console errors to write_error_log, once per burst', async () => {
    const { page, posts, consoleLines } = await openPage();
    const answers = [];
    page.on('response', (response) => {
      if (response.url().endsWith('/ipc/write_error_log')) answers.push(response.status());
    });
    await page.goto(serve.url);
    await bootPhase(page, 'ready');
    await page.evaluate(() => {
      setTimeout(() => {
        throw new Error('e2e: drawing failed');
      });
      for (let i = 0; i < 10; i++) console.error('e2e: %s broke %d times', 'tile', 3);
    });
    const records = () =>
      posts.filter((p) => p.name === 'write_error_log').map((p) => JSON.parse(JSON.parse(p.body).logEntry));
    await assertEventually(() => records().some((r) => r.category === 'uncaught_error'));
    const consoleRecords = records().filter((r) => r.message === 'e2e: tile broke 3 times');
    assert.equal(consoleRecords.length, 1);
    assert.equal(consoleRecords[0].level, 'error');
    assert.equal(consoleRecords[0].source, 'frontend');
    assert.equal(consoleRecords[0].category, 'console_error');
    const fatal = records().find((r) => r.category === 'uncaught_error' && r.message === 'e2e: drawing failed');
    assert.ok(fatal, JSON.stringify(records()));
    assert.equal(fatal.level, 'fatal');
    assert.match(fatal.timestamp, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.ok(consoleLines.some((l) => l.type === 'error' && l.text.startsWith('[Lorvane Fatal Boot Error]')));
    await assertEventually(() => answers.length === records().length);
    assert.ok(answers.every((status) => status === 200), String(answers));
    await page.close();
  });
});

describe('input guard', () => {
  it('keeps reload, print and source view from the keyboard', async () => {
    const { page } = await openPage();
    await page.goto(serve.url);
    await bootPhase(page, 'ready');
    let navigations = 0;
    page.on('framenavigated', () => navigations++);
    await page.evaluate(() => {
      window.__keys = [];
      window.addEventListener('keydown', (e) => window.__keys.push([e.key, e.ctrlKey, e.defaultPrevented]));
    });
    const keys = ['Control+r', 'Control+Shift+R', 'F5', 'Control+p', 'Control+u', 'Control+c', 'F12', 'r'];
    for (const key of keys) await page.keyboard.press(key);
    // Every press reached this same document: a reload would have taken the recorded keys with it.
    await page.waitForFunction((count) => window.__keys?.filter(([key]) => !['Control', 'Shift'].includes(key)).length === count, keys.length);
    const prevented = await page.evaluate(() => window.__keys.filter(([key]) => !['Control', 'Shift'].includes(key)));
    assert.deepEqual(prevented, [
      ['r', true, true],
      ['R', true, true],
      ['F5', false, true],
      ['p', true, true],
      ['u', true, true],
      ['c', true, false],
      ['F12', false, false],
      ['r', false, false],
    ]);
    assert.equal(navigations, 0);
    await page.close();
  });

  it('offers the context menu only in text fields and on selected text', async () => {
    const { page } = await openPage();
    await page.goto(serve.url);
    await bootPhase(page, 'ready');
    await page.evaluate(() => {
      // Above the gallery, which fills the page's main area.
      document.body.insertAdjacentHTML(
        'beforeend',
        '<div style="position:fixed;top:60px;left:20px;z-index:100">' +
          '<input id="search" placeholder="検索"><textarea id="note"></textarea>' +
          '<div id="editable" contenteditable="true">編集</div><p id="para" class="select-text">選択できる文章</p>' +
          '<img id="picture" alt="" width="40" height="40" style="background:#888"></div>',
      );
      window.__menus = [];
      window.addEventListener('contextmenu', (e) => window.__menus.push([e.target.id, !e.defaultPrevented]));
    });
    for (const id of ['picture', 'para', 'search', 'note', 'editable']) await page.click(`#${id}`, { button: 'right' });
    await page.locator('#para').selectText();
    await page.click('#para', { button: 'right' });
    assert.deepEqual(await page.evaluate(() => window.__menus), [
      ['picture', false],
      ['para', false],
      ['search', true],
      ['note', true],
      ['editable', true],
      ['para', true],
    ]);
    await page.close();
  });
});

describe('plain browser', () => {
  it('boots with no back end and sends nothing but the shell probe', async () => {
    const files = await startFileServer(join(BUILD, 'page'));
    try {
      const page = await browser.context.newPage();
      const posts = [];
      page.on('request', (request) => {
        if (request.method() === 'POST') posts.push(new URL(request.url()).pathname);
      });
      await page.goto(files.url);
      await bootPhase(page, 'ready');
      // The logger decides on the error within the task that logged it and the promise jobs after it; once
      // a later task has run, a record it sent would be on the wire.
      await page.evaluate(async () => {
        console.error('plain browser error');
        await new Promise((resolve) => setTimeout(resolve));
      });
      assert.deepEqual(posts, ['/ipc/plugin%3Ashell%7Cinfo']);
      await screenshot(page, 'plain-browser-ready');
      await page.close();
    } finally {
      await files.stop();
    }
  });
});
