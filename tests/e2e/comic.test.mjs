// The comic reader in a real browser against the real back end, over a scanned folder that holds a ZIP
// comic made here: 30 portrait pages, a cover first and one wide page. The archive is opened from its
// tile and read as a comic right-to-left; its reading position comes back at the next opening, a finished
// book starts over, and the gallery is left with its sort, search and scroll position as they were. Other
// books there show the folder menu, pages smaller than the screen, and two pages that cannot be drawn.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { describe, it } from 'node:test';
import { overScannedFolders } from './setups.mjs';
import { HANG_GUARD_MS, bootPhase, drawnBoxes, itemId, pngBytes, screenshot, writeZip } from './support.mjs';

const PAGE_COUNT = 30;
// In automatic mode the pages pair up as (1 2) (3 4) (5 6) (7) (8 wide) (9 10) (11 12) (13 14) ...: the
// page before the wide one stands alone, so the eighth spread starts at index 12.
const WIDE_PAGE = 7;
const PICTURES = 90;
const ZIP_NAME = 'pic-45-book.zip';
const VOLUMES_NAME = 'volumes.zip';
const SMALL_NAME = 'small-pages.zip';
const UNREADABLE_NAME = 'unreadable-pages.zip';
// Small portrait pages, 40 x 56, one red and one green, each fading to half its colour at the bottom.
const SMALL = { width: 40, height: 56 };
const RED = [[90, 0, 0], [255, 60, 60]];
const GREEN = [[0, 90, 0], [60, 255, 60]];
const RENDER_ERROR = '画面描画エラーが発生しました';

/** The comic's pages: tall pictures of changing colour, the cover red, the wide page twice as wide. */
function comicPages() {
  return Array.from({ length: PAGE_COUNT }, (_, n) => {
    const colour = n === 0 ? [230, 40, 40] : [40 + ((n * 53) % 200), 80 + ((n * 31) % 160), 220 - ((n * 17) % 180)];
    const bytes = n === WIDE_PAGE ? pngBytes(720, 480, colour) : pngBytes(360, 510, colour);
    return [`book/${String(n + 1).padStart(3, '0')}.png`, bytes];
  });
}

let folder;

const setup = overScannedFolders({
  prefix: 'lorvane-e2e-comic-',
  commands: ['scan_folder', 'open_archive_by_id', 'get_reading_history', 'save_reading_history'],
  fill: (root) => {
    folder = join(root, 'コミック');
    mkdirSync(folder);
    for (let n = 0; n < PICTURES; n++) writeFileSync(join(folder, `pic-${n}.png`), pngBytes(48, 48, [(n * 37) % 255, 120, 200]));
    for (let n = 0; n < 3; n++) writeFileSync(join(folder, `other-${n}.png`), pngBytes(48, 48, [20, 20, 20]));
    writeZip(join(folder, ZIP_NAME), comicPages());
    // A second book in two volumes, for the folder menu.
    writeZip(join(folder, VOLUMES_NAME), ['v1', 'v2'].flatMap((volume, v) =>
      [1, 2, 3].map((n) => [`${volume}/${String(n).padStart(2, '0')}.png`, pngBytes(360, 510, [60 + v * 150, 40 * n, 120])])));
    writeZip(join(folder, SMALL_NAME), [
      ['01.png', pngBytes(SMALL.width, SMALL.height, [230, 20, 20])],
      ['02.png', pngBytes(SMALL.width, SMALL.height, [20, 230, 20])],
    ]);
    // Bytes that no picture decoder reads, under picture names: both pages of the first spread fail.
    writeZip(join(folder, UNREADABLE_NAME), [
      ['a-first-page-with-a-long-name.png', Buffer.from('not a picture at all '.repeat(20))],
      ['b-second-page-with-a-long-name.png', Buffer.from('nor is this one '.repeat(20))],
    ]);
    return [folder];
  },
});

const ZIP_TILE = () => `[data-tile-id="${itemId(join(folder, ZIP_NAME))}"]`;

async function waitPageField(page, prefix) {
  await page.waitForFunction(
    (expected) => document.querySelector('[data-testid="comic-page-field"]')?.textContent?.startsWith(expected),
    prefix,
  );
}

/** What the gallery shows: its sort, search, scroll offset and the tile at the middle of the grid. */
function galleryView(page) {
  return page.evaluate(() => {
    const grid = document.querySelector('[data-testid="gallery-grid"]');
    const box = grid.getBoundingClientRect();
    const middle = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)?.closest('[data-tile-id]');
    return {
      sort: document.querySelector('[data-testid="sort-button"]')?.textContent,
      search: document.querySelector('input[type="search"]')?.value,
      count: document.querySelector('[data-testid="gallery-count"]')?.textContent,
      scrollTop: Math.round(grid.scrollTop),
      middleTile: middle?.getAttribute('data-tile-id') ?? null,
    };
  });
}

/** Scrolls the grid, which renders only the tiles near its view, until the archive's tile sits in its middle. */
async function scrollToArchive(page) {
  // Each poll scrolls one step further until the grid has rendered the tile.
  await page.waitForFunction(
    (selector) => {
      if (document.querySelector(selector)) return true;
      document.querySelector('[data-testid="gallery-grid"]').scrollBy(0, 150);
      return false;
    },
    ZIP_TILE(),
    { polling: 100 },
  );
  await page.$eval(ZIP_TILE(), (tile) => tile.scrollIntoView({ block: 'center' }));
}

/**
 * The gallery's view once it holds still: read once a frame until two reads in a row agree and satisfy
 * `check`; bounded against a hang, the last read is then answered for the caller's assertion to report.
 */
async function settledView(page, check) {
  const deadline = Date.now() + HANG_GUARD_MS;
  let last = await galleryView(page);
  for (;;) {
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    const view = await galleryView(page);
    if ((isDeepStrictEqual(view, last) && check(view)) || Date.now() > deadline) return view;
    last = view;
  }
}

/** Waits until the back end holds the archive's own reading position at `lastPage` (counted from 0). */
async function savedPosition(lastPage) {
  const deadline = Date.now() + HANG_GUARD_MS;
  let record = null;
  while (Date.now() <= deadline) {
    const answer = await setup.serve.call('get_reading_history', { archivePath: join(folder, ZIP_NAME) });
    record = answer.status === 200 ? JSON.parse(answer.text) : null;
    if (record?.last_page === lastPage) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.fail(`the saved position is ${JSON.stringify(record)}, not page ${lastPage}`);
}

/** From the gallery: the archive from its tile, then its comic mode from the archive's bar. */
async function openComic(page) {
  await page.click(ZIP_TILE());
  await page.getByRole('toolbar', { name: 'アーカイブ' }).waitFor();
  await page.click('button[title="このアーカイブをコミックモードで開く (見開き・全画面)"]');
  await page.waitForSelector('[data-testid="comic-reader"]');
}

/** Closes the reader and the archive, back to the normal gallery. */
async function leaveComic(page) {
  await page.keyboard.press('q');
  await page.waitForSelector('[data-testid="comic-reader"]', { state: 'detached' });
  await page.click('button[aria-label="アーカイブを閉じる"]');
  await page.getByRole('toolbar', { name: 'アーカイブ' }).waitFor({ state: 'detached' });
}

const pressedMode = (page) => page.getAttribute('[data-testid="comic-reader"] button[aria-pressed="true"]', 'title');
const directionButton = (page) => page.textContent('[data-testid="comic-reader"] button[title="綴じ方向切替 (R)"]');

describe('the comic reader over a ZIP from the gallery', () => {
  it('resumes at the page read to, starts a finished book over and gives the gallery back as it was left', async (t) => {
    if (setup.missing) return t.skip(setup.missing);
    const page = await setup.browser.context.newPage();
    await page.goto(setup.serve.url);
    await bootPhase(page, 'ready');
    await page.waitForFunction(() => document.querySelectorAll('[data-tile-id]').length > 0);

    // The gallery as the user leaves it: sorted by name, narrowed by a search, scrolled to the archive.
    await page.click('[data-testid="sort-button"]');
    await page.click('[data-testid="sort-menu"] >> text=名前順');
    await page.waitForFunction(() => document.querySelector('[data-testid="sort-button"]')?.textContent === '名前順');
    await page.fill('input[type="search"]', 'pic-');
    await page.waitForFunction((count) => document.querySelector('[data-testid="gallery-count"]')?.textContent === count, `${PICTURES + 1} 件`);
    await scrollToArchive(page);
    const before = await settledView(page, (view) => view.scrollTop > 0);
    assert.ok(before.scrollTop > 0, 'the grid is scrolled');
    assert.equal(before.search, 'pic-');
    assert.equal(before.count, `${PICTURES + 1} 件`, 'the search leaves out the other pictures');

    await openComic(page);
    await waitPageField(page, `P. 2 - 1 / ${PAGE_COUNT}`);
    assert.equal(await pressedMode(page), '自動');
    assert.equal(await directionButton(page), '📖 右綴じ');
    // Right to left: the left arrow goes forward, over the single page and the wide one.
    for (const label of ['P. 4 - 3', 'P. 6 - 5', 'P. 7', 'P. 8', 'P. 10 - 9', 'P. 12 - 11', 'P. 14 - 13']) {
      await page.keyboard.press('ArrowLeft');
      await waitPageField(page, `${label} / `);
    }
    // The double spread: the lower page on the right when read right to left.
    await page.waitForFunction(() => {
      const pictures = [...document.querySelectorAll('[data-testid="comic-double"] img')];
      return pictures.length === 2 && pictures.every((img) => img.complete && img.naturalWidth > 0);
    }, null);
    const sides = await page.$$eval('[data-testid="comic-double"] img', (images) =>
      images.map((img) => ({ entry: new URL(img.src).searchParams.get('entry'), left: img.getBoundingClientRect().left })),
    );
    sides.sort((a, b) => a.left - b.left);
    assert.deepEqual(sides.map((side) => side.entry), ['book/014.png', 'book/013.png']);
    await screenshot(page, 'comic-double-spread');
    // The position is saved 400 ms after the last change; the view mode is changed but not kept.
    await page.keyboard.press('2');
    await page.waitForFunction(() => document.querySelector('[data-testid="comic-reader"] button[aria-pressed="true"]')?.title === '常に見開き (2)');
    await savedPosition(12);
    await leaveComic(page);

    await openComic(page);
    await waitPageField(page, `P. 14 - 13 / ${PAGE_COUNT}`);
    assert.equal(await pressedMode(page), '自動');
    assert.equal(await directionButton(page), '📖 右綴じ');

    // Read to the end: the next opening starts over.
    await page.keyboard.press('End');
    await waitPageField(page, `P. ${PAGE_COUNT} - ${PAGE_COUNT - 1} / ${PAGE_COUNT} (100%)`);
    await savedPosition(PAGE_COUNT - 2);
    await leaveComic(page);
    await openComic(page);
    await waitPageField(page, `P. 2 - 1 / ${PAGE_COUNT}`);
    await leaveComic(page);

    // The gallery as it was left.
    await page.waitForSelector(ZIP_TILE());
    const afterwards = await settledView(page, (view) => isDeepStrictEqual(view, before));
    assert.deepEqual(afterwards, before);
    await page.close();
  });
});

describe('the comic reader opened from the tile menu', () => {
  const volumesTile = () => `[data-tile-id="${itemId(join(folder, VOLUMES_NAME))}"]`;
  const folderButton = '[data-testid="comic-reader"] button[title="ZIP内フォルダ切替 (↑ / ↓)"]';
  const folderMenu = '[data-testid="comic-reader"] [role="menu"]';

  /** The archive's tile menu, with the setting to open archives as comics off. */
  async function openFromMenu(page) {
    await page.click(volumesTile(), { button: 'right' });
    await page.click('[data-testid="tile-context-menu"] >> text=コミックモードで開く');
    await page.waitForSelector('[data-testid="comic-reader"]');
  }

  async function assertAlive(page, what) {
    const body = await page.locator('body').innerText();
    assert.ok(!body.includes(RENDER_ERROR), `the page survives ${what}:\n${body.slice(0, 400)}`);
  }

  it('reads the archive as a comic, and its folder menu closes by a choice, a click outside or Escape, doing nothing else', async (t) => {
    if (setup.missing) return t.skip(setup.missing);
    const page = await setup.browser.context.newPage();
    await page.goto(setup.serve.url);
    await bootPhase(page, 'ready');
    await page.fill('input[type="search"]', 'volumes');
    await page.waitForFunction(() => document.querySelector('[data-testid="gallery-count"]')?.textContent === '1 件');
    await page.waitForSelector(volumesTile());

    await openFromMenu(page);
    assert.equal(await page.getByRole('toolbar', { name: 'アーカイブ' }).count(), 0, 'no entry list opens beneath the reader');
    await page.waitForSelector(folderButton);
    assert.equal(await page.textContent(folderButton), '全フォルダ');

    // Choosing a folder.
    await page.click(folderButton);
    await page.waitForSelector(folderMenu);
    await page.click(`${folderMenu} >> text=v2/`);
    await page.waitForSelector(folderMenu, { state: 'detached' });
    await page.waitForFunction((selector) => document.querySelector(selector)?.textContent === 'v2/', folderButton);
    await assertAlive(page, 'choosing a folder');

    await page.waitForFunction(() => document.querySelector('[data-testid="comic-page-field"]')?.textContent?.startsWith('P. 2 - 1 / 3'));

    // A click outside the menu only closes it: not on the page (whose left half turns forward), nor on the
    // footer's next button, nor on the field beside the menu.
    const outside = [
      ['the page', () => page.mouse.click(320, 400)],
      ['the next button', () => page.click('[data-testid="comic-reader"] button[title="次へ (← / A / Space)"]')],
      ['the page field', () => page.click('[data-testid="comic-page-field"]')],
    ];
    for (const [what, click] of outside) {
      await page.click(folderButton);
      await page.waitForSelector(folderMenu);
      await click();
      await page.waitForSelector(folderMenu, { state: 'detached' });
      assert.equal(await page.textContent('[data-testid="comic-page-field"]'), 'P. 2 - 1 / 3 (67%)', `a click on ${what}`);
      await assertAlive(page, `a click on ${what}`);
    }
    // Without the menu, the same click on the page turns it.
    await page.mouse.click(320, 400);
    await page.waitForFunction(() => document.querySelector('[data-testid="comic-page-field"]')?.textContent?.startsWith('P. 3 / 3'));

    // Escape closes the open menu and leaves the reader; the next one closes the reader.
    await page.click(folderButton);
    await page.waitForSelector(folderMenu);
    await page.keyboard.press('Escape');
    await page.waitForSelector(folderMenu, { state: 'detached' });
    assert.equal(await page.locator('[data-testid="comic-reader"]').count(), 1, 'the reader stays');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-testid="comic-reader"]', { state: 'detached' });
    await page.waitForSelector(volumesTile());
    await assertAlive(page, 'Escape');
    await page.close();
  });
});

describe('the comic reader over pages it cannot show at their own size', () => {
  /** The gallery searched down to one archive, opened as a comic from its tile menu. */
  async function readFromMenu(name) {
    const page = await setup.browser.context.newPage();
    await page.goto(setup.serve.url);
    await bootPhase(page, 'ready');
    await page.fill('input[type="search"]', name.replace(/\.zip$/, ''));
    const archiveTile = `[data-tile-id="${itemId(join(folder, name))}"]`;
    await page.waitForSelector(archiveTile);
    await page.click(archiveTile, { button: 'right' });
    await page.click('[data-testid="tile-context-menu"] >> text=コミックモードで開く');
    await page.waitForSelector('[data-testid="comic-reader"]');
    return page;
  }

  /** Waits until the reader's bars have faded out, the pointer resting in the middle of the page. */
  async function barsHidden(page) {
    await page.mouse.move(640, 400);
    await page.waitForFunction(
      () => [...document.querySelectorAll('[data-testid="comic-reader"] > .inset-x-0')].every((bar) => getComputedStyle(bar).opacity === '0'),
      null,
    );
  }

  const near = (actual, expected, what) => assert.ok(Math.abs(actual - expected) <= 3, `${what}: ${actual}, not ${expected}`);

  it('enlarges small pages to the height of the screen, a pair meeting in the middle', async (t) => {
    if (setup.missing) return t.skip(setup.missing);
    const page = await readFromMenu(SMALL_NAME);
    await page.waitForFunction(() => {
      const pictures = [...document.querySelectorAll('[data-testid="comic-pages"] img')];
      return pictures.length === 2 && pictures.every((img) => img.complete && img.naturalWidth > 0 && getComputedStyle(img).opacity === '1');
    }, null);
    await barsHidden(page);
    const { innerWidth, innerHeight } = await page.evaluate(() => ({ innerWidth, innerHeight }));
    const width = (innerHeight * SMALL.width) / SMALL.height;
    // Right to left: page 1 (red) on the right of the middle, page 2 (green) on its left.
    const pair = await drawnBoxes(page, { red: RED, green: GREEN });
    await screenshot(page, 'comic-small-pages-pair');
    for (const [name, box] of Object.entries(pair)) {
      assert.ok(box, `the ${name} page is drawn`);
      near(box.top, 0, `${name} top`);
      near(box.bottom, innerHeight, `${name} bottom`);
      near(box.right - box.left, width, `${name} width`);
    }
    near(pair.red.left, innerWidth / 2, 'the right page starts at the middle');
    near(pair.green.right, innerWidth / 2, 'the left page ends at the middle');

    // One page alone: as high as the screen less the margin kept outside full screen, in the middle.
    await page.keyboard.press('1');
    await page.waitForFunction(() => document.querySelector('[data-testid="comic-page-field"]')?.textContent?.startsWith('P. 1 / 2'));
    await barsHidden(page);
    const { red } = await drawnBoxes(page, { red: RED });
    assert.ok(red.bottom - red.top >= innerHeight - 8 - 2, `the single page is ${red.bottom - red.top} px high`);
    near((red.left + red.right) / 2, innerWidth / 2, 'the single page is centred');
    await page.close();
  });

  it('keeps the messages of a pair of pages that fail apart, each in its own half', async (t) => {
    if (setup.missing) return t.skip(setup.missing);
    const page = await readFromMenu(UNREADABLE_NAME);
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="comic-pages"] [data-viewer-error]').length === 2);
    const boxes = await page.$$eval('[data-testid="comic-pages"] [data-viewer-error]', (messages) =>
      messages.map((message) => message.getBoundingClientRect().toJSON()).sort((a, b) => a.left - b.left),
    );
    await screenshot(page, 'comic-failed-pair');
    const middle = await page.evaluate(() => innerWidth / 2);
    assert.ok(boxes[0].right <= middle - 16, `the left message ends at ${boxes[0].right}, against the middle ${middle}`);
    assert.ok(boxes[1].left >= middle + 16, `the right message starts at ${boxes[1].left}, against the middle ${middle}`);
    // The scheme serves both entries whole: nothing is read again, and the reader stays.
    assert.equal(await page.locator('[data-testid="comic-reader"]').count(), 1);
    await page.close();
  });
});
