// The gallery's header, selection, menus, keys, calendar and rail in a real browser against the real back
// end: a scanned and analysed folder, its catalog read back with sqlite3.
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  assertEventually,
  bootPhase,
  buildDir,
  launchBrowser,
  pngBytes,
  querySql,
  runSql,
  screenshot,
  startServe,
  tempDir,
} from './support.mjs';

const BUILD = buildDir();

const parameters = (prompt) => `${prompt}\nNegative prompt: blurry\nSteps: 20, Sampler: Euler a, CFG scale: 7, Seed: 42, Size: 64x48, Model: testmodel`;
const localSeconds = (y, m, d, h = 12) => Math.floor(new Date(y, m - 1, d, h).getTime() / 1000);

// Names that sort differently by bytes and by number; prompts that hold "cat" twice; three pictures on 5 March.
const PICTURES = [
  { name: 'img1.png', prompt: 'a red cat on a sofa', created: localSeconds(2024, 3, 5, 9) },
  { name: 'img2.png', prompt: 'a blue dog', created: localSeconds(2024, 3, 5, 10) },
  { name: 'img10.png', prompt: 'a cat in space', created: localSeconds(2024, 3, 5, 11) },
  { name: 'img11.png', prompt: 'mountain lake at dawn', created: localSeconds(2024, 3, 7) },
  { name: 'photo_a.png', prompt: 'city lights', created: localSeconds(2024, 3, 9) },
  { name: 'photo_b.png', prompt: 'forest path', created: localSeconds(2024, 2, 10) },
];

let browser;
let serve;
let root;
let missing = null;
const ids = new Map();

async function scanFolder(server, folder) {
  const started = await server.call('start_background_workers');
  assert.equal(started.status, 200, started.text);
  const scanned = await server.call('scan_folder', { folderPath: folder });
  assert.equal(scanned.status, 200, scanned.text);
}

async function openGallery(server) {
  const page = await browser.context.newPage();
  await page.goto(server.url);
  await bootPhase(page, 'ready');
  return page;
}

/** The file names of the tiles in the grid, in their order on screen. */
async function tileNames(page) {
  const shown = await page.$$eval('[data-tile-id]', (tiles) => tiles.map((t) => t.getAttribute('data-tile-id')));
  const byId = new Map([...ids].map(([name, id]) => [id, name]));
  return shown.map((id) => byId.get(id) ?? id);
}

async function waitForTiles(page, count) {
  await page.waitForFunction((n) => document.querySelectorAll('[data-tile-id]').length === n, count);
}

before(async () => {
  browser = await launchBrowser();
  serve = await startServe(BUILD);
  for (const name of ['get_catalog_window', 'scan_folder', 'toggle_favorite']) {
    if ((await serve.call(name)).text === `Command ${name} not found`) missing ??= `the back end has no ${name} yet`;
  }
  root = tempDir('lorvane-e2e-header-');
  const folder = join(root, 'library');
  mkdirSync(folder);
  PICTURES.forEach(({ name, prompt }, i) => writeFileSync(join(folder, name), pngBytes(64, 48, [40 * i, 200 - 30 * i, 120], { parameters: parameters(prompt) })));
  if (missing) return;
  await scanFolder(serve, folder);
  // The analysis stores every prompt before the search can find it.
  await assertEventually(() => Number(querySql(serve.catalog, 'SELECT COUNT(*) FROM items WHERE has_metadata = 3;')[0][0]) === PICTURES.length, 30_000);
  runSql(serve.catalog, PICTURES.map(({ name, created }) => `UPDATE items SET created_at = ${created} WHERE file_name = '${name}';`).join('\n'));
  for (const [id, name] of querySql(serve.catalog, 'SELECT id, file_name FROM items;')) ids.set(name, id);
});

after(async () => {
  await browser?.close();
  await serve?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

describe('the gallery header', () => {
  it('shows the title and the count, and narrows the grid to the items whose prompt holds the searched word', async (t) => {
    if (missing) return t.skip(missing);
    const page = await openGallery(serve);
    await waitForTiles(page, PICTURES.length);
    assert.equal(await page.textContent('[data-testid="gallery-title"]'), 'ギャラリー');
    assert.equal(await page.textContent('[data-testid="gallery-count"]'), '6 件');
    assert.equal(await page.textContent('[data-testid="date-button"]'), '2024/2/10 - 3/9');
    await screenshot(page, 'gallery-header');

    await page.fill('input[type="search"]', 'cat');
    await waitForTiles(page, 2);
    assert.deepEqual((await tileNames(page)).sort(), ['img1.png', 'img10.png']);
    assert.equal(await page.textContent('[data-testid="gallery-count"]'), '2 件');
    assert.match(await page.textContent('[data-testid="filter-chips"]'), /"cat"/);
    await screenshot(page, 'gallery-header-search');
    // The chip's remove button brings everything back.
    await page.click('[data-testid="filter-chips"] button[title="このフィルターを解除"]');
    await waitForTiles(page, PICTURES.length);
    await page.close();
  });

  it('sorts by name in natural order: img2 before img10', async (t) => {
    if (missing) return t.skip(missing);
    const page = await openGallery(serve);
    await waitForTiles(page, PICTURES.length);
    await page.click('[data-testid="sort-button"]');
    await page.click('[data-testid="sort-menu"] >> text=名前順');
    await page.waitForFunction(() => document.querySelector('[data-testid="sort-button"]')?.textContent === '名前順');
    await page.waitForFunction(
      (first) => document.querySelector('[data-tile-id]')?.getAttribute('data-tile-id') === first,
      ids.get('img1.png'),
    );
    assert.deepEqual(await tileNames(page), ['img1.png', 'img2.png', 'img10.png', 'img11.png', 'photo_a.png', 'photo_b.png']);
    // Back to the default order for the next tests (the choice is saved with the settings).
    await page.click('[data-testid="sort-button"]');
    await page.click('[data-testid="sort-menu"] >> text=新しい順');
    await page.waitForFunction((first) => document.querySelector('[data-tile-id]')?.getAttribute('data-tile-id') === first, ids.get('photo_a.png'));
    await page.close();
  });

  it('filters by one day of the calendar and shows only that day’s items', async (t) => {
    if (missing) return t.skip(missing);
    const page = await openGallery(serve);
    await waitForTiles(page, PICTURES.length);
    await page.click('[data-testid="date-button"]');
    const calendar = page.locator('[data-testid="calendar-picker"]');
    await calendar.waitFor();
    assert.equal(await calendar.locator('[data-testid="calendar-heading"]').textContent(), '2024年 3月');
    assert.equal(await calendar.locator('button[data-day="5"]').getAttribute('title'), '5日: 3件');
    assert.equal(await calendar.locator('button[data-day="6"]').isDisabled(), true);
    assert.match(await calendar.textContent(), /この月全体 \(3月\) で絞り込む5 件/);
    await screenshot(page, 'gallery-calendar');
    await calendar.locator('button[data-day="5"]').click();
    await waitForTiles(page, 3);
    assert.deepEqual((await tileNames(page)).sort(), ['img1.png', 'img10.png', 'img2.png']);
    assert.equal(await page.textContent('[data-testid="date-button"]'), '2024/3/5');
    assert.equal(await page.getAttribute('[data-testid="date-button"]', 'title'), '特定の日・月で絞り込み中 (クリックでピッカーを開く)');
    await page.click('button[title="日付フィルターを解除 (現在位置を維持)"]');
    await waitForTiles(page, PICTURES.length);
    await page.close();
  });

  it('favourites five selected items, and the catalog keeps them', async (t) => {
    if (missing) return t.skip(missing);
    const page = await openGallery(serve);
    await waitForTiles(page, PICTURES.length);
    const chosen = ['img1.png', 'img2.png', 'img10.png', 'img11.png', 'photo_a.png'];
    await page.click(`[data-tile-id="${ids.get(chosen[0])}"] [data-select-box]`);
    // With a selection, a click on a tile selects it too.
    for (const name of chosen.slice(1)) await page.click(`[data-tile-id="${ids.get(name)}"]`);
    assert.equal(await page.textContent('[data-testid="selection-bar"] span'), '5 選択中');
    await page.click('[data-testid="selection-bar"] button[title="お気に入りに追加"]');
    await assertEventually(() => querySql(serve.catalog, 'SELECT file_name FROM items WHERE is_favorite = 1 ORDER BY file_name;').length === 5, 10_000);
    assert.deepEqual(
      querySql(serve.catalog, 'SELECT file_name FROM items WHERE is_favorite = 1;').map(([name]) => name).sort(),
      [...chosen].sort(),
    );
    await page.waitForFunction(() => document.querySelectorAll('[data-badge="favorite"]').length === 5);
    await page.keyboard.press('Escape');
    await page.locator('[data-testid="selection-bar"]').waitFor({ state: 'detached' });
    await page.close();
  });

  it('keeps the longest tile menu inside the window when it opens at the bottom right corner', async (t) => {
    if (missing) return t.skip(missing);
    const page = await openGallery(serve);
    await waitForTiles(page, PICTURES.length);
    const size = await page.evaluate(() => ({ width: window.innerWidth, height: window.innerHeight }));
    // A picture of the catalog gets every entry: nine, with three separators.
    await page.locator(`[data-tile-id="${ids.get('img2.png')}"]`).evaluate((tile, { width, height }) => {
      tile.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: width - 1, clientY: height - 1 }));
    }, size);
    const menu = page.locator('[data-testid="tile-context-menu"]');
    await menu.waitFor();
    assert.equal(await menu.locator('button').count(), 9);
    const box = await menu.boundingBox();
    assert.deepEqual([box.x, box.y], [size.width - 200, size.height - 320]);
    assert.ok(box.x + box.width <= size.width, `the menu's right edge ${box.x + box.width} lies beyond ${size.width}`);
    assert.ok(box.y + box.height <= size.height, `the menu's bottom edge ${box.y + box.height} lies beyond ${size.height}`);
    await screenshot(page, 'gallery-context-menu-corner');
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    await page.close();
  });

  it('shows no date button while a search finds nothing, and brings it back with the tiles', async (t) => {
    if (missing) return t.skip(missing);
    const page = await openGallery(serve);
    await waitForTiles(page, PICTURES.length);
    assert.equal(await page.textContent('[data-testid="date-button"]'), '2024/2/10 - 3/9');
    await page.fill('input[type="search"]', 'nothing-is-called-this');
    await page.getByText('該当するメディアが見つかりませんでした').waitFor();
    await page.locator('[data-testid="date-button"]').waitFor({ state: 'detached' });
    await page.fill('input[type="search"]', '');
    await waitForTiles(page, PICTURES.length);
    await page.waitForFunction(() => document.querySelector('[data-testid="date-button"]')?.textContent === '2024/2/10 - 3/9');
    await page.close();
  });

  it('reaches a tile’s select box with Tab, names it 選択 and shows it while it has the focus', async (t) => {
    if (missing) return t.skip(missing);
    const page = await openGallery(serve);
    await waitForTiles(page, PICTURES.length);
    // The header's last control comes just before the grid's first tile, and the tile before its box.
    await page.focus('button[title="低解像度フィルター"]');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    const focused = await page.evaluate(() => {
      const element = document.activeElement;
      const style = getComputedStyle(element);
      return {
        selectBox: element.hasAttribute('data-select-box'),
        name: element.getAttribute('aria-label'),
        opacity: style.opacity,
        outline: style.outlineStyle,
      };
    });
    assert.deepEqual(focused, { selectBox: true, name: '選択', opacity: '1', outline: 'solid' });
    await page.keyboard.press('Space');
    await page.locator('[data-testid="selection-bar"]').waitFor();
    assert.equal(await page.textContent('[data-testid="selection-bar"] span'), '1 選択中');
    await page.keyboard.press('Escape');
    await page.locator('[data-testid="selection-bar"]').waitFor({ state: 'detached' });
    await page.close();
  });

  it('closes the tile menu with Escape before it clears the selection', async (t) => {
    if (missing) return t.skip(missing);
    const page = await openGallery(serve);
    await waitForTiles(page, PICTURES.length);
    await page.click(`[data-tile-id="${ids.get('img2.png')}"] [data-select-box]`);
    await page.click(`[data-tile-id="${ids.get('img11.png')}"]`);
    const tile = page.locator(`[data-tile-id="${ids.get('photo_b.png')}"]`);
    await tile.click({ button: 'right' });
    const menu = page.locator('[data-testid="tile-context-menu"]');
    await menu.waitFor();
    assert.deepEqual(
      await menu.locator('button').allTextContents(),
      ['開く', 'コミックモードで開く', 'フォルダで開く', 'お気に入りに追加', 'コピー', 'パスのコピー', 'プロンプトのコピー', 'ワークフローのコピー', '削除'],
    );
    assert.equal(await menu.locator('text=プロンプトのコピー').isEnabled(), true);
    await screenshot(page, 'gallery-context-menu');
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    assert.equal(await page.textContent('[data-testid="selection-bar"] span'), '2 選択中');
    await page.keyboard.press('Escape');
    await page.locator('[data-testid="selection-bar"]').waitFor({ state: 'detached' });
    await page.close();
  });
});

describe('the rail and the welcome screen', () => {
  it('shows year and month marks for a catalog across 2023 and 2024, and the date under the pointer', async (t) => {
    if (missing) return t.skip(missing);
    const many = await startServe(BUILD);
    const folder = join(root, 'many');
    mkdirSync(folder);
    try {
      for (let i = 0; i < 240; i++) writeFileSync(join(folder, `p${i}.png`), pngBytes(8, 6 + (i % 5), [(i * 7) % 255, (i * 13) % 255, 200]));
      await scanFolder(many, folder);
      // One item every three days from the start of 2023 on: 240 items up to the autumn of 2024.
      runSql(many.catalog, `UPDATE items SET created_at = ${localSeconds(2023, 1, 1)} + CAST(substr(file_name, 2, length(file_name) - 5) AS INTEGER) * 3 * 86400;`);
      const page = await openGallery(many);
      await page.locator('[data-testid="timeline-scrubber"]').waitFor();
      const years = await page.locator('[data-mark="year"]').allTextContents();
      assert.deepEqual(years, ['2024']);
      const months = await page.locator('[data-mark="month"]').evaluateAll((marks) => marks.map((m) => m.getAttribute('title')));
      // Newest first: each year's run starts with its December, which the year change marks instead.
      assert.ok(months.includes('2024年1月') && months.includes('2023年1月'), months.join(' '));
      assert.ok(!months.includes('2024年12月') && !months.includes('2023年12月'), months.join(' '));
      const rail = await page.locator('[data-testid="timeline-rail"]').boundingBox();
      await page.mouse.move(rail.x + rail.width / 2, rail.y + rail.height / 2);
      await page.waitForFunction(() => /^\d{4}年\d{1,2}月\d{1,2}日$/.test(document.querySelector('[data-testid="timeline-hover-label"]')?.textContent ?? ''));
      await screenshot(page, 'gallery-timeline');
      await page.close();
    } finally {
      await many.stop();
    }
  });

  it('shows only the name index of the new order after 新しい順 → 名前順, and its thumb can be taken at its top', async (t) => {
    if (missing) return t.skip(missing);
    const named = await startServe(BUILD);
    const folder = join(root, 'named');
    mkdirSync(folder);
    try {
      // Digit and letter names take turns by date, so the newest-first list changes its initial at every
      // item, while by name all digits come first.
      const names = Array.from({ length: 300 }, (_, i) => (i % 2 === 0 ? `${i}.png` : `a${i}.png`));
      names.forEach((name, i) => writeFileSync(join(folder, name), pngBytes(8, 6, [(i * 7) % 255, 90, 200])));
      await scanFolder(named, folder);
      runSql(named.catalog, names.map((name, i) => `UPDATE items SET created_at = ${localSeconds(2024, 1, 1)} + ${i * 86400} WHERE file_name = '${name}';`).join('\n'));
      const page = await openGallery(named);
      await page.locator('[data-testid="timeline-scrubber"]').waitFor();
      await page.waitForFunction(() => document.querySelector('[data-tile-id]') !== null);

      // At the top of the grid the thumb sits under the end button; taken at its top it still scrolls.
      const scrolled = () => page.evaluate(() => document.querySelector('[data-testid="gallery-grid"]').scrollTop);
      const start = await scrolled();
      const thumb = await page.locator('[data-testid="timeline-thumb"]').boundingBox();
      await page.mouse.move(thumb.x + thumb.width / 2, thumb.y + 3);
      await page.mouse.down();
      await page.mouse.move(thumb.x + thumb.width / 2, thumb.y + 203, { steps: 10 });
      await page.mouse.up();
      // 200 px of a rail some 700 px long is well over a hundred pixels of the grid.
      await page.waitForFunction((from) => document.querySelector('[data-testid="gallery-grid"]').scrollTop > from + 100, start);

      await page.click('[data-testid="sort-button"]');
      await page.click('[data-testid="sort-menu"] >> text=名前順');
      const majors = () => page.locator('[data-mark="major"]').allTextContents();
      await page.waitForFunction(
        () => [...document.querySelectorAll('[data-mark="major"]')].map((m) => m.textContent).join(' ') === '0-9 A-Z',
        null,
      ).catch(async (error) => {
        const shown = await majors();
        throw new Error(`the rail shows ${shown.length} major labels: ${shown.slice(0, 12).join(' ')} …`, { cause: error });
      });
      await screenshot(page, 'gallery-rail-name-order');
      await page.close();
    } finally {
      await named.stop();
    }
  });

  it('welcomes a catalog without folders and opens the guide from it', async () => {
    const empty = await startServe(BUILD);
    try {
      const page = await openGallery(empty);
      const welcome = page.locator('[data-testid="welcome-screen"]');
      await welcome.waitFor();
      assert.match(await welcome.textContent(), /Lorvane へようこそ/);
      assert.match(await welcome.textContent(), /完全ポータブル/);
      await page.click('text=使い方ガイドを見る');
      await page.getByRole('dialog', { name: 'Lorvane ガイド & ヘルプ' }).waitFor();
      await screenshot(page, 'gallery-welcome-help');
      await page.close();
    } finally {
      await empty.stop();
    }
  });
});
