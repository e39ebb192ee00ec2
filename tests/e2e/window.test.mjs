// The real window (GTK and WebKitGTK) on the display and window manager tests/e2e/run-window.sh starts:
// first start with defaults, saved geometry restored, the page booting to ready, the page's requests to the
// window, geometry written at close (window manager and page close), maximized state, media loaded from the
// asset server, the media viewer over a scanned folder, the comic reader going full screen and back, a media
// folder added through the folder chooser, files leaving the window (clipboard, default program, folder,
// drag out), the page's copies read back from the clipboard, the bars' double click and drag under real
// pointer events, quick arrow presses and Escape in the viewer over generator-sized pictures, and the fatal
// exit when the catalog cannot be opened. The phases share one data folder, as a user's starts do, so they
// run in order.
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import { chmodSync, closeSync, copyFileSync, mkdirSync, openSync, readFileSync, rmSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { constants } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { HANG_GUARD_MS, REPO, eventually, generatorFolder, gstreamerMedia, itemId, logViewerSteps, onNamedPort, passedItemsLoaded, pngBytes, runSql, tempDir, watchLayer, writeZip } from './support.mjs';

const BUILD = process.env.LORVANE_BUILD_DIR;
if (!BUILD || !process.env.DISPLAY) {
  throw new Error('LORVANE_BUILD_DIR names the build folder and DISPLAY the display (tests/e2e/run-window.sh sets both)');
}
const ARTIFACTS = join(REPO, 'test-artifacts', 'window');
mkdirSync(ARTIFACTS, { recursive: true });

const work = tempDir('lorvane-window-');
// The data folder sits beside the executable, so the program is copied (a link would resolve back to the
// build folder) into a folder whose data folder is a temporary one.
const appDir = join(work, 'app');
const data = join(appDir, 'data');
const settingsFile = join(data, 'settings.json');
mkdirSync(appDir);
copyFileSync(join(BUILD, 'lorvane'), join(appDir, 'lorvane'));
chmodSync(join(appDir, 'lorvane'), 0o755);

const run = promisify(execFile);

/** A desktop tool's standard output; a tool that hangs (a window that never activates) is ended. */
async function tool(program, ...args) {
  return (await run(program, args.map(String), { timeout: 20_000 })).stdout;
}

/** The same, '' when the tool fails (xdotool's search answers 1 when nothing matches). */
async function toolOrEmpty(program, ...args) {
  return tool(program, ...args).catch(() => '');
}

const xdotool = (...args) => tool('xdotool', ...args);

/** Every process this file starts, ended when it ends. */
const helpers = new Set();
function track(child) {
  helpers.add(child);
  child.once('exit', () => helpers.delete(child));
  return child;
}

function logFile(name) {
  return openSync(join(ARTIFACTS, name), 'w');
}

// ---------------------------------------------------------------------------------------------------------
// The program and its window.

/** The running program: its process, its log, the inspector port WebDriver attaches through, its window. */
let app = null;
/** Start-up to the first answered command, per start, for the summary. */
const startups = {};

/**
 * Starts the program with no arguments, drivable by WebKitWebDriver; `env` adds to the environment. The
 * inspector's port is named before the program binds it: a start that finds it taken starts again.
 */
async function startApp(name, env = {}) {
  const started = await onNamedPort(async (inspectorPort) => {
    const log = logFile(`${name}.log`);
    const startedAt = Date.now();
    // The log is handed over as a file, not a pipe: a program that relaunches itself passes it on.
    const child = track(
      spawn(join(appDir, 'lorvane'), [], {
        stdio: ['ignore', log, log],
        env: { ...process.env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`, ...env },
      }),
    );
    closeSync(log);
    const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve(code ?? 128 + constants.signals[signal])));
    return { child, exited, startedAt, pid: child.pid, ended: () => hasEnded(child), stop: () => stopChild(child, exited) };
  });
  const { child, exited, startedAt, port: inspectorPort } = started;
  app = { name, child, exited, startedAt, inspectorPort, log: join(ARTIFACTS, `${name}.log`), window: null };
}

async function stopChild(child, exited) {
  if (!hasEnded(child)) child.kill('SIGKILL');
  await exited;
}

function hasEnded(child) {
  return child.exitCode !== null || child.signalCode !== null;
}

/** The program's exit code, or 124 when it had to be killed after `seconds`. */
// How long an ending program may take to exit: the sanitizer build checks the whole heap for leaks as it
// ends, which took over 15 s on a loaded machine. Bounded only against a program that never ends.
const EXIT_PATIENCE_S = 60;

async function waitExit(seconds) {
  let timer;
  const code = await Promise.race([app.exited, new Promise((resolve) => (timer = setTimeout(resolve, seconds * 1000, null)))]);
  clearTimeout(timer);
  if (code !== null) return code;
  app.child.kill('SIGKILL');
  await app.exited;
  return 124;
}

/** Waits for the visible window titled Lorvane; fails at once when the program ends first. */
async function findWindow() {
  app.window = await eventually(async () => {
    if (hasEnded(app.child)) return null;
    const id = (await toolOrEmpty('xdotool', 'search', '--onlyvisible', '--name', '^Lorvane$')).split('\n')[0];
    assert.ok(id, 'no visible window titled Lorvane');
    return id;
    // A loaded machine has been seen to take over a minute to show the window of a sanitizer build; the
    // bound only stops a program that never shows one.
  }, 120_000);
  assert.ok(app.window, `the program ended with ${app.child.exitCode ?? app.child.signalCode} before it showed its window`);
}

/** The window's outer position and inner size. */
async function geometry(window = app.window) {
  const info = await tool('xwininfo', '-id', window);
  const field = (label) => Number(info.match(new RegExp(`^\\s*${label}:\\s*(-?\\d+)`, 'm'))?.[1]);
  return { x: field('Absolute upper-left X'), y: field('Absolute upper-left Y'), width: field('Width'), height: field('Height') };
}

async function activate(window) {
  // Activation can fail on a window the window manager is still mapping; the gesture then shows it.
  await toolOrEmpty('xdotool', 'windowactivate', '--sync', window);
}

async function closeWithWindowManager(window = app.window) {
  await activate(window);
  await xdotool('key', '--clearmodifiers', 'alt+F4');
}

async function windowState(window = app.window) {
  return toolOrEmpty('xprop', '-id', window, '_NET_WM_STATE');
}

/** The page has drawn what it holds once two frames of its own have passed; then the screen is taken. */
async function screenshot(name, window = 'root') {
  assert.equal(await pageEvalAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));'), true);
  await toolOrEmpty('import', '-window', window, join(ARTIFACTS, name));
  assert.ok(statSync(join(ARTIFACTS, name), { throwIfNoEntry: false })?.size > 0, `${name} is empty or missing`);
}

/** The value as written in settings.json (one key per line, two-space indent). */
function setting(key) {
  const text = readFileSync(settingsFile, 'utf8');
  return text.match(new RegExp(`^  "${key}": (.*?),?$`, 'm'))?.[1];
}

function geometrySettings() {
  return ['window_x', 'window_y', 'window_width', 'window_height', 'is_maximized'].map(setting).join(' ');
}

function setMaximized(value) {
  writeFileSync(settingsFile, readFileSync(settingsFile, 'utf8').replace(/^ {2}"is_maximized": .*,$/m, `  "is_maximized": ${value},`));
}

/** From the launch to the page's first answered command, as the program logs it. */
function startupMs() {
  const answered = readFileSync(app.log, 'utf8').match(/^lorvane: first command answered at (\d+) ms$/m)?.[1];
  return answered === undefined ? undefined : Number(answered) - app.startedAt;
}

// ---------------------------------------------------------------------------------------------------------
// WebDriver attaches to the running program through its inspector port.

let driver = null;

async function attachDriver() {
  const { child, port } = await onNamedPort(async (port) => {
    const log = logFile('driver.log');
    const child = track(spawn('WebKitWebDriver', [`--port=${port}`, `--target=127.0.0.1:${app.inspectorPort}`], { stdio: ['ignore', log, log] }));
    closeSync(log);
    const exited = new Promise((resolve) => child.once('exit', resolve));
    return { child, pid: child.pid, ended: () => hasEnded(child), stop: () => stopChild(child, exited) };
  });
  driver = { child, session: null };
  const id = await eventually(async () => {
    const response = await fetch(`http://127.0.0.1:${port}/session`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ capabilities: { alwaysMatch: {} } }),
      signal: AbortSignal.timeout(5000),
    });
    const answer = await response.json();
    assert.ok(answer.value?.sessionId, JSON.stringify(answer.value));
    return answer.value.sessionId;
  });
  driver.session = `http://127.0.0.1:${port}/session/${id}`;
}

async function detachDriver() {
  if (!driver) return;
  const { child } = driver;
  driver = null;
  if (hasEnded(child)) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill();
  await exited;
}

async function execute(kind, script, args, timeoutMs) {
  assert.ok(driver?.session, 'no WebDriver session');
  const response = await fetch(`${driver.session}/execute/${kind}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ script, args }),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const answer = await response.json();
  if (!response.ok) throw new Error(`the page's script failed: ${JSON.stringify(answer.value)}`);
  return answer.value;
}

/** The script's value; `args` are its arguments. */
const pageEval = (script, ...args) => execute('sync', script, args, 30_000);
/** The value the script hands to its callback, its last argument. */
const pageEvalAsync = (script, ...args) => execute('async', script, args, 30_000);

/** Waits until the script answers `expected`, bounded against a hang unless told. */
function pageShows(script, expected, { seconds = HANG_GUARD_MS / 1000, args = [] } = {}) {
  return eventually(async () => assert.deepEqual(await pageEval(script, ...args), expected), seconds * 1000);
}

/**
 * The page's request NAME to the window with ARGS as its body: {ok, status, text}. `beforeSend` runs the
 * moment before the request leaves.
 */
async function ipc(name, args = {}, beforeSend = undefined) {
  await beforeSend?.();
  return pageEvalAsync(
    `const done = arguments[arguments.length - 1];
     fetch('lorvane://app/ipc/' + encodeURIComponent(arguments[0]), { method: 'POST', body: arguments[1] }).then(
       async (r) => done({ ok: r.ok, status: r.status, text: await r.text() }),
       (e) => done({ ok: false, status: 0, text: String(e) }));`,
    name,
    JSON.stringify(args),
  );
}

/** The answer's text, or "status N: text" when the window refused the request. */
async function shellRequest(name, args = {}, beforeSend = undefined) {
  const answer = await ipc(name, args, beforeSend);
  return answer.ok ? answer.text : `status ${answer.status}: ${answer.text}`;
}

/** Sends a request that ends the program, so the driver may never answer. */
async function requestEnd(name) {
  await pageEval(`fetch('lorvane://app/ipc/' + encodeURIComponent(arguments[0]), { method: 'POST', body: '{}' }); return true;`, name).catch(
    () => undefined,
  );
}

/** The page marks its boot phase on its root; "ready" ends the boot. */
async function waitReady(t) {
  let phase;
  try {
    await eventually(async () => {
      phase = await pageEval('return document.querySelector("[data-boot-phase]")?.getAttribute("data-boot-phase") ?? null');
      assert.equal(phase, 'ready');
    });
  } catch (error) {
    throw new Error(`boot phase: ${phase}`, { cause: error });
  }
  startups[app.name] = startupMs();
  t.diagnostic(`start-up to the first answered command: ${startups[app.name] ?? '?'} ms`);
}

/** Starts the program and waits for its window. */
async function launch(name, env = {}) {
  await startApp(name, env);
  await findWindow();
}

/**
 * The usual start of a phase: the window shown, the driver attached, the page ready. `prepare` makes what
 * the start needs and answers what it adds to the environment.
 */
function startChecks(name, [shown, attached, ready], prepare = () => ({})) {
  it(shown, async () => launch(name, await prepare()));
  it(attached, attachDriver);
  it(ready, waitReady);
}

/** The usual end of a phase: the driver gone, the window closed through the window manager, exit 0. */
function closeCheck(name) {
  it(name, async () => {
    await detachDriver();
    await closeWithWindowManager();
    assert.equal(await waitExit(EXIT_PATIENCE_S), 0);
  });
}

// Events reach the page through its entry point; a wrapper records what arrives.
async function recordWindowEvents() {
  await pageEval(`const deliver = window.__lorvaneEmit; window.__seen = [];
    window.__lorvaneEmit = (name, payload) => { window.__seen.push([name, JSON.parse(payload)]); return deliver?.(name, payload); };
    return true`);
}

/** Waits until the page has heard the window's event with that payload. */
function heard(event, payload) {
  return pageShows(
    'return window.__seen.some(([n, p]) => n === arguments[0] && JSON.stringify(p) === arguments[1])',
    true,
    { args: [`lorvane://${event}`, JSON.stringify(payload)] },
  ).catch(async (error) => {
    const seen = await pageEval('return window.__seen.filter(([n]) => n.startsWith("lorvane://window-")).map(([n, p]) => n + " " + JSON.stringify(p))');
    throw new Error(`heard: ${seen.join(', ')}`, { cause: error });
  });
}

/** The page's dark-scheme query, waited for until it is `dark`, after `set_window_theme` with `theme`. */
async function themeBecomes(theme, dark) {
  const answer = await ipc('set_window_theme', { theme });
  assert.ok(answer.ok, answer.text);
  await pageShows('return matchMedia("(prefers-color-scheme: dark)").matches', dark);
}

/**
 * The page's scan_folder request: "scanned" or its failure. A scan needs the folder watcher, which the page
 * starts right after its boot; the same start asked again answers once that one is done.
 */
async function scanInPage(folder) {
  const started = await ipc('start_background_workers');
  if (!started.ok) return `start_background_workers: ${started.text}`;
  const scan = await ipc('scan_folder', { folderPath: folder });
  return scan.ok ? 'scanned' : `status ${scan.status}: ${scan.text}`;
}

function openTile(path) {
  return pageEval('document.querySelector(`[data-tile-id="${arguments[0]}"]`).click(); return true', itemId(path));
}

/** Waits until the window manager's state has full screen (`yes`) or not. */
function fullScreen(yes) {
  return eventually(async () => assert.equal((await windowState()).includes('_NET_WM_STATE_FULLSCREEN'), yes, await windowState()));
}

/** A file's URI as GLib writes it: the path's bytes percent-encoded but for the characters a path keeps. */
function fileUri(path) {
  return 'file://' + encodeURIComponent(path).replace(/%(2F|24|26|2B|2C|3B|3D|3A|40)/g, (escape) => decodeURIComponent(escape));
}

/** Makes a PNG test pattern of GStreamer's, `pattern` by number. */
function gstPattern(file, pattern, width, height) {
  execFileSync('gst-launch-1.0', ['-q', 'videotestsrc', `pattern=${pattern}`, 'num-buffers=1', '!', `video/x-raw,width=${width},height=${height}`,
    '!', 'pngenc', '!', 'filesink', `location=${file}`], { stdio: 'ignore' });
}

/** Waits until a file made now is born in a later second than `file` (at once where births are not kept). */
async function bornLater(file) {
  const second = (path) => Math.floor(statSync(path).birthtimeMs / 1000);
  const before = second(file);
  const probe = `${file}.probe`;
  await eventually(() => {
    rmSync(probe, { force: true });
    writeFileSync(probe, '');
    assert.ok(before === 0 || second(probe) > before, 'still the same second');
  });
  rmSync(probe);
}

function nonEmpty(...files) {
  for (const file of files) assert.ok(statSync(file, { throwIfNoEntry: false })?.size > 0, `${file} is empty or missing`);
}

// ---------------------------------------------------------------------------------------------------------

const media = join(work, 'media');
let relaunched = null;

after(async () => {
  await detachDriver();
  if (relaunched) {
    try {
      process.kill(relaunched.pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
  }
  await Promise.all(
    [...helpers].map((child) => {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGKILL');
      return exited;
    }),
  );
  rmSync(work, { recursive: true, force: true });
  console.log(`start-up to the first answered command: first start ${startups.first ?? '?'} ms, second start ${startups.second ?? '?'} ms`);
});

// First start: no data folder, so the defaults size the window; the user moves and resizes it and closes
// it through the window manager.
describe('first start', () => {
  it('first start shows the window titled Lorvane', () => launch('first'));

  it("first start creates the data folder with the web view's folder", () => assert.ok(statSync(join(data, '.webview')).isDirectory()));

  it('first start restores the default size 1280x800', async () => {
    const { width, height } = await geometry();
    assert.deepEqual({ width, height }, { width: 1280, height: 800 });
  });

  it('the driver attaches to the window', attachDriver);
  it('the page boots to ready', waitReady);

  it('a drag from the right edge resizes the window', async () => {
    await recordWindowEvents();
    // The undecorated window has resize zones along its edges. The pauses let GTK see the pointer over
    // the zone before the press and the press before the move; nothing outside shows that it has.
    const { x, y, width, height } = await geometry();
    await xdotool('mousemove', x + width - 2, y + height / 2, 'sleep', 0.2, 'mousedown', 1, 'sleep', 0.2,
      'mousemove', x + width + 98, y + height / 2, 'sleep', 0.3, 'mouseup', 1);
    await eventually(async () => assert.deepEqual(await geometry(), { x, y, width: width + 100, height }));
  });

  it('the page hears the window move', async () => {
    await xdotool('windowmove', app.window, 120, 90);
    await xdotool('windowsize', app.window, 1000, 700);
    await heard('window-moved', { x: 120, y: 90 });
  });

  it('the page hears the window resize', () => heard('window-resized', { width: 1000, height: 700 }));
  closeCheck('closing through the window manager exits with 0');

  it('the close stored the moved and resized geometry', () => assert.equal(geometrySettings(), '120.0 90.0 1000.0 700.0 false'));
});

// The saved geometry comes back; `relaunch_app` saves the geometry and starts the program anew.
describe('saved geometry and relaunch', () => {
  it('second start shows the window', () => launch('second'));

  it('second start restores the saved position and size', async () =>
    assert.deepEqual(await geometry(), { x: 120, y: 90, width: 1000, height: 700 }));

  it('the driver attaches again', attachDriver);
  it('the page boots to ready again', waitReady);

  it('a screenshot was taken', async () => {
    await recordWindowEvents();
    await screenshot('window.png');
  });

  it('set_window_theme dark darkens the page', () => themeBecomes('dark', true));
  it('set_window_theme light lightens it', () => themeBecomes('light', false));
  it('set_window_theme refuses Dark by name', async () => {
    const answer = await ipc('set_window_theme', { theme: 'Dark' });
    assert.equal(answer.ok ? 'accepted' : answer.text, 'unsupported theme: Dark');
  });

  it("the shell tells the page it runs in the window, with the asset server's base", async () => {
    assert.match(await shellRequest('plugin:shell|info'), /^\{"transport":"scheme","asset_base":"http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/"\}$/);
  });

  for (const [name, request, args, expected] of [
    ['the window answers its inner size', 'plugin:window|inner_size', {}, '{"width":1000,"height":700}'],
    ['the window answers that it is not maximized', 'plugin:window|is_maximized', {}, 'false'],
    [
      'a window request with a bad size is refused by the argument reader',
      'plugin:window|set_size',
      { width: 0, height: 700 },
      'status 400: invalid args `width` for command `plugin:window|set_size`: expected a positive size',
    ],
  ]) {
    it(name, async () => assert.equal(await shellRequest(request, args), expected));
  }

  it('relaunch_app ends the running program with 0', async () => {
    await xdotool('windowmove', app.window, 300, 200);
    // The program saves what it has been told of its window; the next check says whether the move came.
    await heard('window-moved', { x: 300, y: 200 }).catch(() => undefined);
    await requestEnd('relaunch_app');
    const code = await waitExit(EXIT_PATIENCE_S);
    await detachDriver();
    assert.equal(code, 0);
  });

  it('relaunch_app stored the new position', () => assert.equal(`${setting('window_x')} ${setting('window_y')}`, '300.0 200.0'));

  it('the relaunched program shows its window', async () => {
    // The new process is no child of this one: it is found by its window, whose id the X server may well
    // hand out again, so by the process behind it.
    relaunched = await eventually(async () => {
      const windows = (await toolOrEmpty('xdotool', 'search', '--onlyvisible', '--name', '^Lorvane$')).split('\n').filter(Boolean);
      for (const window of windows) {
        const pid = Number(await toolOrEmpty('xdotool', 'getwindowpid', window));
        if (pid && pid !== app.child.pid) return { window, pid };
      }
      throw new Error('no window of a new process');
    });
  });

  it('the relaunched window stands where the old one was left', async () => {
    assert.ok(relaunched, 'no relaunched window');
    assert.deepEqual(await geometry(relaunched.window), { x: 300, y: 200, width: 1000, height: 700 });
  });

  it('the relaunched program ends when its window is closed', async () => {
    assert.ok(relaunched, 'no relaunched window');
    await closeWithWindowManager(relaunched.window);
    const { pid } = relaunched;
    await eventually(() => assert.throws(() => process.kill(pid, 0), `process ${pid} still runs`));
    relaunched = null;
  });
});

// A window saved maximized starts maximized; the page's own close request keeps the last normal geometry
// and marks it maximized.
describe('maximized', () => {
  it('a maximized start shows the window', () => {
    setMaximized(true);
    return launch('maximized');
  });

  it('the driver attaches to the maximized window', attachDriver);
  it('the window is maximized', () => eventually(async () => assert.match(await windowState(), /_NET_WM_STATE_MAXIMIZED_VERT/)));

  it('the window answers that it is maximized', () =>
    eventually(async () => assert.equal(await shellRequest('plugin:window|is_maximized'), 'true')));

  it("the page's close request exits with 0", async () => {
    await requestEnd('plugin:window|close');
    const code = await waitExit(EXIT_PATIENCE_S);
    await detachDriver();
    assert.equal(code, 0);
  });

  it('the maximized close kept the normal geometry', () => assert.equal(geometrySettings(), '300.0 200.0 1000.0 700.0 true'));
});

/** Catalogues a file of the media folder under the id a scan gives it, so the start-up rescan keeps it. */
function catalogue(name, type) {
  runSql(
    join(data, 'lorvane.db'),
    `INSERT INTO items (id, directory_id, file_name, extension, media_type, file_size, created_at, modified_at)
       SELECT '${itemId(join(media, name))}', id, '${name}', '${name.split('.').pop()}', '${type}', ${statSync(join(media, name)).size}, 0, 0
       FROM directories WHERE path = '${media}';`,
  );
}

// Media from the asset server: a picture, a video made here and an Ogg audio file, catalogued while the
// program is closed, load in the web view from their lor-asset URLs; the video plays, and a seek to its
// middle lands there (the time it took is printed).
describe('media from the asset server', () => {
  it('the test media were made', () => {
    mkdirSync(media);
    gstPattern(join(media, 'picture.png'), 0, 64, 48);
    gstreamerMedia(media, { seconds: 10 });
    nonEmpty(join(media, 'picture.png'), join(media, 'clip.webm'), join(media, 'tone.ogg'));
    // A watched folder holds them: items under none are removed when the program starts.
    runSql(
      join(data, 'lorvane.db'),
      `INSERT INTO directories (path) VALUES ('${media}'); INSERT INTO watched_folders (path, added_at) VALUES ('${media}', 0);`,
    );
    catalogue('picture.png', 'image');
    catalogue('clip.webm', 'video');
    catalogue('tone.ogg', 'audio');
  });

  startChecks('media', ['the media start shows the window', 'the driver attaches for the media', 'the page boots to ready with the media catalogued']);

  let assetBase;
  it("the shell names the asset server's base", async () => {
    assetBase = JSON.parse((await ipc('plugin:shell|info')).text).asset_base;
    assert.match(assetBase, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/$/);
  });

  it('the picture loads from lor-asset', async () => {
    await pageEval(
      `const [base, pictureId, audioId, videoId] = arguments;
       const url = (id) => base + 'lor-asset/?id=' + encodeURIComponent(id) + '&m=1';
       const media = (window.__media = {});
       const picture = new Image();
       picture.onload = () => (media.picture = picture.naturalWidth + 'x' + picture.naturalHeight);
       picture.onerror = () => (media.picture = 'error');
       picture.src = url(pictureId);
       const audio = document.createElement('audio');
       audio.preload = 'metadata';
       audio.onloadedmetadata = () => (media.audio = audio.duration > 0 ? 'loaded' : 'no duration');
       audio.onerror = () => (media.audio = 'error ' + audio.error?.code);
       audio.src = url(audioId);
       const video = document.createElement('video');
       video.muted = true;
       video.onerror = () => (media.video = 'error ' + video.error?.code);
       video.src = url(videoId);
       document.body.appendChild(video);
       video.play().then(() => (media.playing = true), (e) => (media.video = 'play failed: ' + e));
       return true`,
      assetBase,
      ...['picture.png', 'tone.ogg', 'clip.webm'].map((name) => itemId(join(media, name))),
    );
    await pageShows('return window.__media?.picture ?? null', '64x48');
  });

  it('the Ogg audio loads from lor-asset', () => pageShows('return window.__media?.audio ?? null', 'loaded'));
  it('the video plays: its time advances', () =>
    pageShows('const v = document.querySelector("video"); return v && v.currentTime > 0.5 ? "playing" : (window.__media.video ?? null)', 'playing'));

  it('a seek to the middle of the video lands there', async (t) => {
    await pageEval(`const v = document.querySelector('video'); const media = window.__media;
      v.addEventListener('seeked', () => { media.seek_ms = Math.round(performance.now() - media.seek_from); media.seek_to = v.currentTime; }, { once: true });
      media.middle = v.duration / 2; media.seek_from = performance.now(); v.currentTime = media.middle; return true`);
    const { ms, to, middle } = await eventually(async () => {
      const seek = await pageEval('const m = window.__media; return m.seek_ms === undefined ? null : { ms: m.seek_ms, to: m.seek_to, middle: m.middle }');
      assert.ok(seek, 'no seek has ended');
      return seek;
    });
    t.diagnostic(`the seek took ${ms} ms`);
    assert.ok(Math.abs(to - middle) < 0.5, `the seek landed at ${to} s, not at ${middle} s`);
  });

  closeCheck('the media window closes with 0');
});

/**
 * A flat grey progressive JPEG of side x side pixels and `scans` scans: a DC scan, then the same AC scan over
 * and over, each a few bytes of end-of-band runs that a decoder still passes over every block for.
 */
function manyScanJpeg(side, scans) {
  const segment = (marker, body) => Buffer.concat([Buffer.from([0xff, marker, (body.length + 2) >> 8, (body.length + 2) & 0xff]), body]);
  const u16 = (v) => [v >> 8, v & 0xff];
  const blocks = (side / 8) ** 2;
  const head = Buffer.concat([
    Buffer.from([0xff, 0xd8]),
    segment(0xdb, Buffer.from([0, ...new Array(64).fill(1)])),
    segment(0xc2, Buffer.from([8, ...u16(side), ...u16(side), 1, 1, 0x11, 0])),
    segment(0xc4, Buffer.from([0x00, 1, ...new Array(15).fill(0), 0x00])),
    segment(0xc4, Buffer.from([0x10, 1, ...new Array(15).fill(0), 0xe0])),
    segment(0xda, Buffer.from([1, 1, 0, 0, 0, 0])),
    Buffer.alloc(blocks / 8),
  ]);
  const ac = Buffer.concat([segment(0xda, Buffer.from([1, 1, 0, 1, 0x3f, 0])), Buffer.alloc(Math.ceil((Math.floor(blocks / 16384) * 15) / 8))]);
  return Buffer.concat([head, ...new Array(scans - 1).fill(ac), Buffer.from([0xff, 0xd9])]);
}

// A progressive JPEG of 10,000 scans among six small pictures: the back end refuses it, so the page's own
// decoder never takes it up; the six tiles draw beside it and the page's timers go on.
describe('a JPEG of many scans', () => {
  const folder = join(work, 'scans');
  const small = Array.from({ length: 6 }, (_, n) => join(folder, `small-${n}.png`));

  function prepare() {
    mkdirSync(folder);
    writeFileSync(join(folder, 'hostile.jpg'), manyScanJpeg(8192, 10000));
    small.forEach((path, n) => writeFileSync(path, pngBytes(32, 24, [n * 40, 90, 160])));
    return {};
  }

  startChecks('scans', ['the scans start shows the window', 'the driver attaches for the scans', 'the page boots to ready for the scans'], prepare);

  it('the folder of the many-scan JPEG is scanned', async () => assert.equal(await scanInPage(folder), 'scanned'));
  it('the six small tiles draw beside it', () =>
    pageShows(
      'return [...arguments].filter((id) => { const img = document.querySelector(`[data-tile-id="${id}"] img`); return Boolean(img?.complete && img.naturalWidth > 0); }).length',
      6,
      { args: small.map((path) => itemId(path)) },
    ));
  it("the page's timers go on", async () => {
    await pageEval('window.__ticks = 0; setInterval(() => window.__ticks++, 50); return true');
    await pageShows('return window.__ticks >= 10', true);
  });

  closeCheck('the scans window closes with 0');
});

// The viewer in the window: a scanned folder's ComfyUI picture, WebM clip and Ogg tone open from their tiles;
// the clip plays and seeks with the viewer's keys, the tone shows its waveform, and the picture shows its
// generation metadata in the panel beside it.
describe('the viewer', () => {
  const shown = join(work, 'shown');
  const viewerVideo = 'const v = document.querySelector("video[data-viewer-video]");';

  async function prepare() {
    mkdirSync(shown);
    // Pictures enough to hold the arrow key over, older than the three files made below, so that those
    // stay among the first tiles: the gallery puts the newest first by the second of their birth (or of
    // their change, where the file system keeps no birth).
    const anHourAgo = new Date(Date.now() - 3600_000);
    let last;
    for (let n = 0; n < 120; n++) {
      last = join(shown, `held-${String(n).padStart(3, '0')}.png`);
      writeFileSync(last, pngBytes(32, 24, [n * 2, 90, 160]));
      utimesSync(last, anHourAgo, anHourAgo);
    }
    await bornLater(last);
    const prompt = JSON.stringify({
      1: { class_type: 'CheckpointLoaderSimple', inputs: { ckpt_name: 'windowModel_v2.safetensors' } },
      2: { class_type: 'CLIPTextEncode', inputs: { text: 'a paper crane on a desk', clip: ['1', 1] } },
      3: { class_type: 'CLIPTextEncode', inputs: { text: 'blurry', clip: ['1', 1] } },
      4: {
        class_type: 'KSampler',
        inputs: { seed: 4242, steps: 20, cfg: 5, sampler_name: 'euler', model: ['1', 0], positive: ['2', 0], negative: ['3', 0] },
      },
    });
    writeFileSync(join(shown, 'crane.png'), pngBytes(640, 400, [200, 90, 140], { prompt }));
    gstreamerMedia(shown, { seconds: 10 });
    return {};
  }

  startChecks('viewer', ['the viewer start shows the window', 'the driver attaches for the viewer', 'the page boots to ready for the viewer'], prepare);

  it("the viewer's folder is scanned", async () => assert.equal(await scanInPage(shown), 'scanned'));
  it('the scanned files show as tiles', () =>
    pageShows('return [...arguments].filter((id) => document.querySelector(`[data-tile-id="${id}"]`)).length', 3, {
      args: ['crane.png', 'clip.webm', 'tone.ogg'].map((name) => itemId(join(shown, name))),
    }));

  it('the clip plays in the viewer: its time advances', async () => {
    await openTile(join(shown, 'clip.webm'));
    // A loaded machine starves the sanitizer build's decoder: the first half second took over 10 s once.
    await pageShows(`${viewerVideo} return v && v.currentTime > 0.5 ? "playing" : null`, 'playing', { seconds: 60 });
  });

  it('the L key seeks the paused clip 5 s on', async (t) => {
    await activate(app.window);
    await xdotool('key', '--clearmodifiers', 'space');
    const pausedAt = await eventually(async () => {
      const at = await pageEval(`${viewerVideo} return v.paused ? v.currentTime : null`);
      assert.notEqual(at, null, 'the clip still plays');
      return at;
    });
    t.diagnostic(`paused at ${pausedAt} s`);
    await xdotool('key', '--clearmodifiers', 'l');
    await pageShows(`${viewerVideo} return !v.seeking && Math.abs(v.currentTime - (arguments[0] + 5)) < 0.05 ? "seeked" : v.currentTime`, 'seeked', {
      args: [pausedAt],
    });
  });

  it('the footer shows the new time of the clip', () =>
    pageShows('const t = document.querySelector("[data-viewer-time]")?.textContent; return /^00:0[5-9] \\/ 00:10$/.test(t) ? "shown" : t', 'shown'));

  it('the tone shows its waveform', async () => {
    await xdotool('key', '--clearmodifiers', 'Escape');
    await openTile(join(shown, 'tone.ogg'));
    await pageShows(
      `const c = document.querySelector("canvas[data-viewer-waveform]"); if (!c) return null;
       const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data; let n = 0;
       for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++; return n > 2000 ? "drawn" : null`,
      'drawn',
    );
  });

  // The tone plays for its 10 s and the waveform goes dark again at its end: the page notes that it lit up,
  // so a check that comes late on a busy machine still sees it, and a refused play says why.
  it('the waveform lights up while the tone plays', async () => {
    await pageEval(`const audio = document.querySelector("audio[data-viewer-audio]");
      const tone = (window.__tone = { lit: false, refused: null });
      const lit = () => document.querySelector("canvas[data-viewer-waveform=playing]") !== null;
      new MutationObserver((_, observer) => {
        if (!lit()) return;
        tone.lit = true;
        observer.disconnect();
      }).observe(audio.parentElement, { subtree: true, attributes: true, attributeFilter: ["data-viewer-waveform"] });
      audio.play().catch((error) => (tone.refused = String(error)));
      return true`);
    await pageShows('const tone = window.__tone; return tone.lit ? "playing" : tone.refused', 'playing');
  });

  it('the panel beside the picture shows its prompt, seed and model', async () => {
    await xdotool('key', '--clearmodifiers', 'Escape');
    await openTile(join(shown, 'crane.png'));
    await pageShows(
      `const p = document.querySelector("[data-metadata-panel]")?.innerText ?? "";
       return ["a paper crane on a desk", "Seed: 4242", "モデル: windowModel_v2.safetensors"].every((t) => p.includes(t)) &&
         document.querySelector("img[data-viewer-picture=ready]") ? "shown" : null`,
      'shown',
    );
  });

  it('a screenshot of the viewer with its panel was taken', () => screenshot('viewer.png', app.window));

  // Holding the arrow key for 3 s (84 presses 36 ms apart, and the X server repeating the held key): the
  // page logs each step shown, the release as the keyboard stamped it and when the page heard of it, on its
  // own clock. The web view hands the page its key events in order, so once the release has arrived every
  // press has been handled.
  let held;
  it('the held arrow key stepped through the pictures', async (t) => {
    await pageEval(`(${logViewerSteps})(arguments[0]); return true`, '__held');
    const from = await pageEval('return document.querySelector("[data-viewer-position]").textContent');
    const [position, count] = from.split(' / ').map(Number);
    const key = position > count / 2 ? 'Left' : 'Right';
    await activate(app.window);
    await xdotool('keydown', '--delay', 36, ...Array(84).fill(key));
    await xdotool('keyup', key);
    // The steps, and the positions shown after the release, once the release has reached the page and the
    // last step is shown.
    held = await eventually(async () => {
      const log = await pageEval(`const log = window.__held;
        if (log.releasedAt === null || document.querySelector('[data-viewer]')?.getAttribute('data-viewer-stepping') !== 'idle') return null;
        const after = (at) => log.shown.filter((step) => step.at > at).map((step) => step.position.replace(/ /g, ''));
        return { steps: log.shown.length, after: after(log.releasedAt), heard: after(log.heardAt) }`);
      assert.ok(log, 'the release has not been handled');
      return log;
    }, 60_000);
    t.diagnostic(`${held.steps} steps from ${from}`);
    assert.ok(held.steps >= 3, `${held.steps} steps`);
  });

  // The page hears of the release only once it has handled the presses queued before it, by which time a
  // slow screen may still be drawing one step with the next one pending: that one is let go, the one being
  // drawn is not. Counted from the keyboard's stamp, both can follow the release.
  it('the held arrow key stops within one step of its release', (t) => {
    assert.ok(held, 'the held key was not handled');
    t.diagnostic(`${held.after.length} steps after it: ${held.after.join(' ')}; ${held.heard.length} after the page heard it`);
    assert.ok(held.heard.length <= 1, held.heard.join(' '));
    assert.ok(held.after.length <= 2, held.after.join(' '));
  });

  closeCheck('the viewer window closes with 0');
});

// The comic reader in the window: a scanned folder's ZIP comic opens from its tile and as a comic; the
// reader takes the window full screen, shows a double spread and gives the window back at its button.
describe('the comic reader', () => {
  const comic = join(work, 'comic');
  const book = join(comic, 'book.zip');

  it('the comic was made', () => {
    mkdirSync(comic);
    writeZip(
      book,
      Array.from({ length: 12 }, (_, n) => [
        `${String(n + 1).padStart(3, '0')}.png`,
        pngBytes(600, 850, n % 2 ? [220, 140, 40 + n * 15] : [40, 120 + n * 10, 220]),
      ]),
    );
    nonEmpty(book);
  });

  startChecks('comic', ['the comic start shows the window', 'the driver attaches for the comic', 'the page boots to ready for the comic']);

  it("the comic's folder is scanned", async () => assert.equal(await scanInPage(comic), 'scanned'));
  it('the comic shows as a tile', () =>
    pageShows('return document.querySelector(`[data-tile-id="${arguments[0]}"]`) ? "shown" : null', 'shown', { args: [itemId(book)] }));

  // What the page shows of an opening archive: its bar while it lists the entries, then its comic button.
  const archiveShown = `const bar = document.querySelector('[role=toolbar][aria-label="アーカイブ"]');
    if (!bar) return document.querySelector("[data-viewer]") ? "the viewer" : "the gallery";
    return bar.querySelector('button[title^="このアーカイブをコミックモードで開く"]') ? "listed" : "listing"`;

  it('the archive opens from its tile with its comic button', async (t) => {
    const clicked = Date.now();
    await openTile(book);
    // The listing is the back end's work, bounded only against a hang; a click the page lost leaves the
    // gallery as it was.
    await pageShows(archiveShown, 'listed');
    t.diagnostic(`listed ${Date.now() - clicked} ms after the click`);
    await pageShows('document.querySelector(\'button[title^="このアーカイブをコミックモードで開く"]\').click(); return "opened"', 'opened');
  });

  it('the reader takes the window full screen', () => fullScreen(true));

  it('the reader shows the first two pages as a double spread', () =>
    pageShows(
      `const p = [...document.querySelectorAll("[data-testid=comic-double] img")];
       return p.length === 2 && p.every((img) => img.complete && img.naturalWidth === 600) ? "shown" : null`,
      'shown',
    ));

  it('the page field names the spread right to left', async () => {
    assert.equal(await pageEval('return document.querySelector("[data-testid=comic-page-field]")?.textContent'), 'P. 2 - 1 / 12 (17%)');
  });

  it('a screenshot of the double spread full screen was taken', () => screenshot('comic-double-spread.png'));

  it("the reader's button gives the window back from full screen", async () => {
    await pageEval('document.querySelector("[data-testid=comic-reader] button[title^=\\"全画面を解除\\"]").click(); return true');
    await fullScreen(false);
  });

  it('the reader shows the button to go full screen again', async () => {
    await pageShows('return document.querySelector("[data-testid=comic-reader] button[title=\\"全画面 (F / F11)\\"]") ? "shown" : null', 'shown');
    await screenshot('comic-windowed.png', app.window);
  });

  it('the F key takes the window full screen again', async () => {
    await activate(app.window);
    await xdotool('key', '--clearmodifiers', 'f');
    await fullScreen(true);
  });

  it('closing the reader leaves full screen', async () => {
    await xdotool('key', '--clearmodifiers', 'q');
    await fullScreen(false);
  });

  it('the reader is closed', () => pageShows('return document.querySelector("[data-testid=comic-reader]") ? null : "closed"', 'closed'));

  closeCheck('the comic window closes with 0');
});

// Adding a media folder through the desktop's folder chooser: the sidebar's add button opens it, a folder
// typed into its location field comes back to the page, which shows the folder's row; the scan fills the
// gallery, whose tiles show the folder's pictures from lor-asset.
describe('the folder chooser', () => {
  // A home folder of the phase's own, so that a location typed relative to it names a known folder.
  const home = join(work, 'home');
  const chosen = join(home, 'chosen');
  const second = join(home, 'second');
  const CHOOSER = '^メディアフォルダを選択$';
  // Test patterns of several sizes, so the screenshot shows which tile holds which picture.
  const patterns = [
    [1, 96, 64],
    [4, 64, 96],
    [6, 80, 80],
    [13, 120, 60],
    [18, 72, 72],
  ];
  const pictures = ['picture.png', ...patterns.map(([pattern]) => `pattern-${pattern}.png`)];

  it("the chosen folder's pictures were made", () => {
    mkdirSync(chosen, { recursive: true });
    mkdirSync(second);
    copyFileSync(join(media, 'picture.png'), join(second, 'picture.png'));
    copyFileSync(join(media, 'picture.png'), join(chosen, 'picture.png'));
    for (const [pattern, width, height] of patterns) gstPattern(join(chosen, `pattern-${pattern}.png`), pattern, width, height);
    nonEmpty(...pictures.map((name) => join(chosen, name)));
  });

  // GTK's file chooser keeps a few small strings of its folder loading to the end (libgtk-3 has no symbols
  // here, so no suppression can name them): this start leaves the leak check to the others.
  startChecks(
    'chooser',
    ['the chooser start shows the window', 'the driver attaches for the chooser', 'the page boots to ready for the chooser'],
    () => ({ ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? ''}:detect_leaks=0`, HOME: home }),
  );

  /** The add button's folder chooser, once it shows. */
  async function openChooser(screenshotName) {
    // The click waits for the dialog's answer, so it is made after the script has returned.
    await pageEval('setTimeout(() => document.querySelector("[title=\\"メディアフォルダを追加\\"]").click(), 0); return true');
    const id = await eventually(async () => {
      const found = (await toolOrEmpty('xdotool', 'search', '--onlyvisible', '--name', CHOOSER)).split('\n')[0];
      assert.ok(found, 'no folder chooser');
      return found;
    });
    await toolOrEmpty('import', '-window', 'root', join(ARTIFACTS, screenshotName));
    return id;
  }

  /**
   * Types `location` into the chooser's location field, relative to the folder it shows, and chooses it;
   * waits until the page shows `folder` as a row of the sidebar.
   */
  async function chooseTyped(id, location, folder) {
    await activate(id);
    // Nothing outside the dialog shows when its folder has loaded or the location field has opened, hence
    // the pauses; typing is slow while the field completes each name.
    await xdotool('sleep', 1, 'key', '--clearmodifiers', 'ctrl+l', 'sleep', 0.5, 'type', '--delay', 30, location);
    // The first Return takes the completion, the next ones open the folder and choose it.
    const chooserGone = async () => assert.equal(await toolOrEmpty('xdotool', 'search', '--onlyvisible', '--name', CHOOSER), '');
    for (let n = 0; n < 10; n++) {
      await xdotool('key', '--clearmodifiers', 'Return');
      if (await eventually(chooserGone, 3000).then(() => true, () => false)) break;
    }
    await pageShows('return document.querySelector(`[data-folder-row="${arguments[0]}"]`) ? "shown" : null', 'shown', { args: [folder] });
  }

  let chooser;
  it('the add button opens the folder chooser titled メディアフォルダを選択', async () => {
    chooser = await openChooser('folder-chooser.png');
  });

  it('the chooser opens in the home folder, where a typed folder comes back to the page as a row of the sidebar', async () => {
    assert.ok(chooser, 'no folder chooser');
    // A name of the home folder's own: typed anywhere else, it names no folder.
    await chooseTyped(chooser, 'chosen/', chosen);
    await toolOrEmpty('import', '-window', 'root', join(ARTIFACTS, 'folder-added.png'));
  });

  // The gallery also shows the items catalogued by hand for the media start; the folder's tiles are found
  // by their ids. Each tile's picture, loaded: its size and the URL it came from.
  let tiles;
  it(`the gallery shows the ${pictures.length} pictures of the scanned folder in its tiles`, async () => {
    tiles = await eventually(async () => {
      const loaded = await pageEval(
        `const images = [...arguments].map((id) => document.querySelector('[data-tile-id="' + id + '"] img'));
         return images.every((img) => img && img.complete && img.naturalWidth > 0)
           ? images.map((img) => ({ size: img.naturalWidth + 'x' + img.naturalHeight, url: img.src })) : null`,
        ...pictures.map((name) => itemId(join(chosen, name))),
      );
      assert.ok(loaded, 'not every tile shows its picture');
      return loaded;
    });
  });

  it("the tiles' pictures have the files' own sizes", () =>
    assert.deepEqual(tiles?.map((tile) => tile.size).sort(), ['120x60', '64x48', '64x96', '72x72', '80x80', '96x64'].sort()));

  it("every tile's picture came from its lor-asset URL on the asset server", () => {
    assert.ok(tiles, 'no tiles');
    for (const { url } of tiles) assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/lor-asset\/\?id=[0-9a-f]{32}&m=\d+$/);
  });

  it("a screenshot of the gallery's tiles was taken", () => screenshot('gallery-tiles.png'));

  it('the chooser opens again in the folder chosen last', async () => {
    // A sibling of the folder chosen last, named from inside it.
    await chooseTyped(await openChooser('folder-chooser-again.png'), '../second/', second);
  });

  closeCheck('the chooser window closes with 0');
});

// Files leaving the window: the clipboard holds a copied file as a file manager's copy, the default program
// of its type gets the file, a reveal without a file manager opens the folder, and a drag from the window
// drops the item's file on another program. A private session bus and XDG folders register a recorder
// program as the default for plain text and folders.
describe('files leaving the window', () => {
  const desktop = join(work, 'desktop');
  const recorded = join(desktop, 'recorded');
  const copied = join(media, 'it’s a copy 写真.png');
  const picture = join(media, 'picture.png');
  const gone = join(media, 'gone.png');
  const dropped = join(work, 'dropped');
  const dragFelt = join(work, 'drag_felt');

  async function prepare() {
    mkdirSync(join(desktop, 'data', 'applications'), { recursive: true });
    mkdirSync(join(desktop, 'config'));
    writeFileSync(join(desktop, 'record'), `#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a" >> "${recorded}"; done\n`, { mode: 0o755 });
    writeFileSync(
      join(desktop, 'data', 'applications', 'lorvane-recorder.desktop'),
      `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${join(desktop, 'record')} %f\nMimeType=text/plain;inode/directory;\n`,
    );
    writeFileSync(
      join(desktop, 'config', 'mimeapps.list'),
      '[Default Applications]\ntext/plain=lorvane-recorder.desktop\ninode/directory=lorvane-recorder.desktop\n',
    );
    const bus = track(spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] }));
    const address = await new Promise((resolve, reject) => {
      let text = '';
      bus.stdout.on('data', (chunk) => {
        text += chunk;
        if (text.includes('\n')) resolve(text.split('\n')[0]);
      });
      bus.once('exit', (code) => reject(new Error(`dbus-daemon ended with ${code}`)));
    });
    copyFileSync(picture, copied);
    writeFileSync(join(media, 'note.txt'), 'plain text\n');

    const target = join(work, 'drop_target');
    const gtk = execFileSync('pkg-config', ['--cflags', '--libs', 'gtk+-3.0']).toString().trim().split(/\s+/);
    execFileSync('cc', [join(REPO, 'tests/e2e/drop_target.c'), '-o', target, ...gtk]);
    const out = openSync(dropped, 'w');
    const err = openSync(dragFelt, 'w');
    track(spawn(target, ['1500', '100'], { stdio: ['ignore', out, err] }));
    closeSync(out);
    closeSync(err);
    // An item whose file goes after the program started, just before the drag asks for it (the watcher
    // would drop it from the catalog a moment later).
    writeFileSync(gone, 'gone\n');
    catalogue('gone.png', 'image');
    // A maximized window would cover the drop target.
    setMaximized(false);
    return { DBUS_SESSION_BUS_ADDRESS: address, XDG_DATA_HOME: join(desktop, 'data'), XDG_CONFIG_HOME: join(desktop, 'config') };
  }

  startChecks(
    'desktop',
    ['the desktop start shows the window', 'the driver attaches for the desktop actions', 'the page boots to ready for the desktop actions'],
    prepare,
  );

  /** The Nth argument the recorder got, after up to 5 seconds. */
  async function recordedLine(n) {
    const lines = () => (statSync(recorded, { throwIfNoEntry: false }) ? readFileSync(recorded, 'utf8').split('\n').slice(0, -1) : []);
    await eventually(() => assert.ok(lines().length >= n)).catch(() => undefined);
    return lines()[n - 1];
  }

  it('copy_file_to_clipboard answers', async () => assert.equal(await shellRequest('copy_file_to_clipboard', { path: copied }), 'null'));

  it('the clipboard holds the file as text/uri-list', async () => {
    const text = await toolOrEmpty('xclip', '-selection', 'clipboard', '-o', '-t', 'text/uri-list');
    assert.equal(text.replace(/\r/g, '').replace(/\n+$/, ''), fileUri(copied));
  });

  it('the clipboard holds the file as a copy for file managers', async () => {
    const text = await toolOrEmpty('xclip', '-selection', 'clipboard', '-o', '-t', 'x-special/gnome-copied-files');
    assert.equal(text.replace(/\n+$/, ''), `copy\n${fileUri(copied)}`);
  });

  it('open_file_with_default_app answers', async () =>
    assert.equal(await shellRequest('open_file_with_default_app', { path: join(media, 'note.txt') }), 'null'));

  it('the default program for plain text got the file', async () => assert.equal(await recordedLine(1), join(media, 'note.txt')));

  it('show_item_in_explorer answers without a file manager', async () =>
    assert.equal(await shellRequest('show_item_in_explorer', { id: itemId(picture) }), 'null'));

  it('without a file manager the folder is opened', async () => assert.equal(await recordedLine(2), media));

  /**
   * The held pointer drags the picture over the drop target, its Nth drag: the drag starts once the request
   * reaches the window, and until then the pointer moves over the target in vain, so it keeps moving there
   * until the target has felt drag number N. Answers the request's answer, to wait for after the drop.
   */
  async function startDrag(n) {
    const { x, y, width, height } = await geometry();
    // The pauses let GTK see the pointer over the tile before the press, and the press before the drag.
    await xdotool('mousemove', x + width / 2, y + height / 2, 'sleep', 0.2, 'mousedown', 1, 'sleep', 0.2);
    const answer = shellRequest('start_item_drag', { ids: [itemId(picture)] }).catch((error) => `failed: ${error.message}`);
    const felt = () => readFileSync(dragFelt, 'utf8').split('\n').filter((line) => line === 'motion').length;
    await eventually(async () => {
      if (felt() >= n) return;
      await xdotool('mousemove', 1600 + Math.floor(Math.random() * 50), 200 + Math.floor(Math.random() * 50));
      throw new Error(`the drop target has felt ${felt()} drags`);
    }).catch(() => undefined); // a drag never felt shows in the checks after the release
    return { answer, centre: { x: x + width / 2, y: y + height / 2 } };
  }

  it('start_item_drag answers once the drop is over', async () => {
    const { answer } = await startDrag(1);
    await xdotool('mouseup', 1);
    assert.equal(await answer, 'null');
  });

  it("the drop target received the item's file", () =>
    eventually(() => assert.equal(readFileSync(dropped, 'utf8').replace(/\n+$/, ''), fileUri(picture))));

  it('a drag cancelled with Escape answers as a drop does', async () => {
    const { answer, centre } = await startDrag(2);
    // Back over the window, then Escape: the pauses let the drag see the move before the key and the key
    // before the release, which nothing outside shows.
    await xdotool('mousemove', centre.x + 40, centre.y + 40, 'sleep', 0.3, 'key', 'Escape', 'sleep', 0.3, 'mouseup', 1);
    assert.equal(await answer, 'null');
  });

  it('no other window titled Lorvane stays shown once the drags are over', async () => {
    // Anything that finds the window by its title would find the leftover. The main window is among the
    // answers, so that a search that failed proves nothing.
    await eventually(async () => {
      const shown = (await toolOrEmpty('xdotool', 'search', '--onlyvisible', '--name', '^Lorvane$')).split('\n').filter(Boolean);
      assert.ok(shown.includes(app.window), `the search found ${JSON.stringify(shown)}, not the main window ${app.window}`);
      const others = shown.filter((id) => id !== app.window);
      const described = await Promise.all(others.map(async (id) => `${id}: ${JSON.stringify(await geometry(id))} ${await toolOrEmpty('xprop', '-id', id, 'WM_CLASS')}`));
      assert.deepEqual(described, []);
    });
  });

  it("a drag of an item whose file is gone fails with the system's text", async () =>
    assert.equal(await shellRequest('start_item_drag', { ids: [itemId(gone)] }, () => rmSync(gone)), 'status 400: No such file or directory'));

  closeCheck('the desktop window closes with 0');
});

// ---------------------------------------------------------------------------------------------------------
// Real pointer events and the X clipboard, for the page's copies and its bars.

/** The screen point at the middle of what `find` (a script's body answering an element) answers. */
async function pointOn(find, ...args) {
  // An element the page holds out of sight (a tile below the gallery's fold) is scrolled to first; one in
  // sight is not moved, so an open menu stays open.
  const box = await pageEval(
    `const element = (() => { ${find} })(); if (!element) return null;
     element.scrollIntoView({ block: 'nearest', inline: 'nearest' });
     const r = element.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }`,
    ...args,
  );
  assert.ok(box, `nothing found by ${find} ${JSON.stringify(args)}`);
  const { x, y } = await geometry();
  return { x: Math.round(x + box.x), y: Math.round(y + box.y) };
}

/** A real click (button 1) or right click (3) there; the pause lets the page see the pointer arrive. */
async function clickAt({ x, y }, button = 1) {
  await xdotool('mousemove', x, y, 'sleep', 0.15, 'click', button);
}

/** The clipboard's content as `type`, as bytes; empty when nobody holds it in that type. */
async function clipboardBytes(type = 'UTF8_STRING') {
  return run('xclip', ['-selection', 'clipboard', '-o', '-t', type], { encoding: 'buffer', timeout: 20_000 }).then(
    ({ stdout }) => stdout,
    () => Buffer.alloc(0),
  );
}

const clipboardText = async () => (await clipboardBytes()).toString('utf8');

/** Hands the clipboard to xclip holding `text`, so that what a copy leaves there shows. */
async function holdClipboard(text) {
  const xclip = spawn('xclip', ['-selection', 'clipboard', '-i'], { stdio: ['pipe', 'ignore', 'ignore'] });
  const exited = new Promise((resolve) => xclip.once('exit', resolve));
  xclip.stdin.end(text);
  // xclip answers once it has handed the selection to a child of its own, which keeps it until taken.
  await exited;
  await eventually(async () => assert.equal(await clipboardText(), text));
}

/** The page's current notice, or null. */
const noticeShown = () => pageEval('return document.querySelector("[aria-live=polite] [role=status]")?.textContent ?? null');

/** From now on the page notes, for each of its commands, the status it was answered with. */
async function recordAnswers() {
  await pageEval(`if (!window.__answers) {
      const plain = window.fetch; window.__answers = [];
      window.fetch = (url, init) => {
        const name = decodeURIComponent(String(url).split('/ipc/')[1] ?? '');
        const answer = plain(url, init);
        if (name) answer.then((r) => window.__answers.push([name, r.status]), () => window.__answers.push([name, 0]));
        return answer;
      };
    } return true`);
}

/** Waits until the page has had an answer with `status` to its command `name`. */
function answered(name, status) {
  return pageShows('return window.__answers.some(([n, s]) => n === arguments[0] && s === arguments[1])', true, { args: [name, status] });
}

// The copies whose text or picture the page has only once the back end has answered (the path, the
// metadata, the entry's bytes): by then the click no longer counts as the user's own, and the copy still
// lands on the desktop's clipboard. A copy that cannot be made closes the menu and leaves the clipboard be.
describe('copies from the page', () => {
  const folder = join(work, 'copies');
  const heron = join(folder, 'heron.png');
  const gone = join(folder, 'unregistered.png');
  const book = join(folder, 'entries.zip');
  const positive = 'a grey heron standing in a shallow river';
  const prompt = JSON.stringify({
    1: { class_type: 'CheckpointLoaderSimple', inputs: { ckpt_name: 'riverModel.safetensors' } },
    2: { class_type: 'CLIPTextEncode', inputs: { text: positive, clip: ['1', 1] } },
    3: { class_type: 'CLIPTextEncode', inputs: { text: 'blurry', clip: ['1', 1] } },
    4: { class_type: 'KSampler', inputs: { seed: 77, steps: 12, cfg: 6, sampler_name: 'euler', model: ['1', 0], positive: ['2', 0], negative: ['3', 0] } },
  });
  const workflow = JSON.stringify({ last_node_id: 4, nodes: [{ id: 2, type: 'CLIPTextEncode', widgets_values: [positive] }] });
  // The entry's picture, of a size of its own so that the clipboard's PNG shows it is this one.
  const entryPicture = pngBytes(56, 34, [30, 160, 90]);

  function prepare() {
    // The gallery shows every folder, not the one a phase before chose last.
    if (statSync(settingsFile, { throwIfNoEntry: false })) {
      writeFileSync(settingsFile, readFileSync(settingsFile, 'utf8').replace(/^( {2}"selected_folder": ).*?(,?)$/m, '$1null$2'));
    }
    mkdirSync(folder);
    writeFileSync(heron, pngBytes(96, 64, [90, 120, 150], { prompt, workflow }));
    writeFileSync(gone, pngBytes(40, 40, [150, 60, 60], { prompt }));
    writeZip(book, [['inside.png', entryPicture]]);
    return {};
  }

  startChecks('copies', ['the copies start shows the window', 'the driver attaches for the copies', 'the page boots to ready for the copies'], prepare);

  const tile = (path) => `return document.querySelector('[data-tile-id="${itemId(path)}"]')`;
  const menuEntry = `return [...document.querySelectorAll('[data-testid=tile-context-menu] [role=menuitem]')].find((b) => b.textContent === arguments[0])`;

  /**
   * Opens the tile's menu with a real right click and clicks its entry `label` for real. The gallery may
   * still be placing the scanned items, and the menu closes when the grid scrolls: the right click is
   * made again until the menu stays open.
   */
  async function fromMenu(path, label) {
    await activate(app.window);
    await eventually(async () => {
      await clickAt(await pointOn(tile(path)), 3);
      await pageShows(`const b = (() => { ${menuEntry} })(); return b ? !b.disabled : null`, true, { args: [label], seconds: 2 });
    }).catch(async (error) => {
      await toolOrEmpty('import', '-window', 'root', join(ARTIFACTS, 'copies-no-menu.png'));
      throw error;
    });
    await clickAt(await pointOn(menuEntry, label));
  }

  it("the copies' folder is scanned", async () => assert.equal(await scanInPage(folder), 'scanned'));

  it("the pictures' tiles show with their generation metadata read", () =>
    pageShows(
      'return [...arguments].every((id) => document.querySelector(`[data-tile-id="${id}"] [data-badge=metadata]`)) ? "read" : null',
      'read',
      { args: [itemId(heron), itemId(gone)] },
    ).catch(
      async (error) => {
        await toolOrEmpty('import', '-window', 'root', join(ARTIFACTS, 'copies-gallery.png'));
        throw error;
      },
    ));

  for (const [label, expected] of [
    ['パスのコピー', heron],
    ['プロンプトのコピー', positive],
    ['ワークフローのコピー', workflow],
  ]) {
    it(`the tile menu's ${label} puts its text on the clipboard`, async () => {
      await holdClipboard(`before ${label}`);
      await fromMenu(heron, label);
      await eventually(async () => assert.equal(await clipboardText(), expected));
      assert.equal(await pageEval('return document.querySelector("[data-testid=tile-context-menu]") ? "open" : "closed"'), 'closed');
    });
  }

  it('a path copy that cannot be made closes the menu and leaves the clipboard and the notices be', async () => {
    await pageShows(`${tile(gone)} ? "shown" : null`, 'shown');
    // The item leaves the catalog behind the page's back: its tile stays, its path is no longer had.
    runSql(join(data, 'lorvane.db'), `DELETE FROM items WHERE id = '${itemId(gone)}';`);
    await holdClipboard('before the failed copy');
    await recordAnswers();
    await fromMenu(gone, 'パスのコピー');
    await answered('get_item_path', 400);
    await pageShows('return document.querySelector("[data-testid=tile-context-menu]") ? "open" : "closed"', 'closed');
    // The page has had its answer; whatever it made of it has had the frames to show.
    await screenshot('copy-failed.png', app.window);
    assert.equal(await noticeShown(), null);
    assert.equal(await clipboardText(), 'before the failed copy');
  });

  it("the metadata panel's パスをコピー puts the path on the clipboard", async () => {
    await holdClipboard('before the panel');
    await openTile(heron);
    const button = 'return document.querySelector("[data-metadata-panel] button[title=\\"完全なファイルパスをコピー\\"]")';
    await pageShows(`${button} ? "shown" : null`, 'shown');
    await clickAt(await pointOn(button));
    await eventually(async () => assert.equal(await clipboardText(), heron));
    await pageShows(`return (${button.replace(/^return /, '')})?.textContent`, 'コピー完了');
    await xdotool('key', '--clearmodifiers', 'Escape');
    await pageShows('return document.querySelector("[data-metadata-panel]") ? "open" : "closed"', 'closed');
  });

  let entry;
  it("the archive's entry shows as a tile of its session", async () => {
    await openTile(book);
    entry = await eventually(async () => {
      const ids = await pageEval('return [...document.querySelectorAll("[data-tile-id]")].filter((t) => t.querySelector("img")?.naturalWidth > 0).map((t) => t.getAttribute("data-tile-id"))');
      assert.equal(ids.length, 1, `tiles shown: ${ids}`);
      assert.notEqual(ids[0], itemId(book));
      return ids[0];
    });
  });

  it("an archive entry's 画像のコピー puts the picture on the clipboard as image/png", async () => {
    assert.ok(entry, 'no entry tile');
    await holdClipboard('before the picture');
    await activate(app.window);
    await clickAt(await pointOn(`return document.querySelector('[data-tile-id="${entry}"]')`), 3);
    await pageShows(`return (() => { ${menuEntry} })() ? "shown" : null`, 'shown', { args: ['画像のコピー'] });
    await clickAt(await pointOn(menuEntry, '画像のコピー'));
    const png = await eventually(async () => {
      const bytes = await clipboardBytes('image/png');
      assert.equal(bytes.subarray(0, 8).toString('hex'), '89504e470d0a1a0a', `the clipboard holds ${JSON.stringify(bytes.subarray(0, 40).toString())}`);
      return bytes;
    });
    // Whether passed on or drawn again, the picture is the entry's: its size says so.
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [56, 34]);
  });

  closeCheck('the copies window closes with 0');
});

// The page's bars in the real window: a double click on an empty part of the title bar or of the settings
// page's header maximises the window and a second one restores it, whether its presses are let go at once
// or held a moment; a press, a move and a release drags the window.
describe('the title bar and the settings header', () => {
  startChecks('bars', ['the bars start shows the window', 'the driver attaches for the bars', 'the page boots to ready for the bars'], () => {
    // Run alone, the phase starts with no data folder, and so not maximized.
    if (statSync(settingsFile, { throwIfNoEntry: false })) setMaximized(false);
    return {};
  });

  const titleBar = 'return document.querySelector("[data-title-bar]")';
  const settingsHeader = 'return document.querySelector("[data-settings-page] header")';
  const openSettings = 'document.querySelector("[title^=\\"設定 (キャッシュクリア\\"]").click(); return true';

  /** A screen point on the bar where nothing but the bar itself lies (no button, field or text). */
  async function emptyPointOf(bar) {
    const point = await pageEval(
      `const bar = (() => { ${bar} })(); if (!bar) return null; const r = bar.getBoundingClientRect(); const y = r.top + r.height / 2;
       for (let x = r.left + 20; x < r.right - 20; x += 2) if (document.elementFromPoint(x, y) === bar) return { x, y };
       return null`,
    );
    assert.ok(point, `no empty part on ${bar}`);
    const { x, y } = await geometry();
    return { x: Math.round(x + point.x), y: Math.round(y + point.y) };
  }

  /**
   * Two presses 80 ms apart, each released after `hold` seconds: at once, the release comes before the
   * window has heard the page ask to move it.
   */
  async function doubleClick({ x, y }, hold, times = 1) {
    await activate(app.window);
    const click = hold > 0 ? ['mousedown', 1, 'sleep', hold, 'mouseup', 1] : ['mousedown', 1, 'mouseup', 1];
    const pair = [...click, 'sleep', 0.08, ...click];
    const pairs = Array.from({ length: times }, (_, i) => (i === 0 ? pair : ['sleep', 0.15, ...pair])).flat();
    await xdotool('mousemove', x, y, 'sleep', 0.2, ...pairs);
  }

  const maximized = (yes) =>
    eventually(async () => {
      assert.equal(/_NET_WM_STATE_MAXIMIZED_VERT/.test(await windowState()), yes, await windowState());
      assert.equal(await shellRequest('plugin:window|is_maximized'), String(yes));
    });

  let normal;
  it('the window starts not maximized', async () => {
    await maximized(false);
    normal = await geometry();
  });

  for (const [name, bar, open, hold] of [
    ['the title bar, its presses let go at once', titleBar, null, 0],
    ['the title bar, its presses held a moment', titleBar, null, 0.06],
    ['the settings header, its presses let go at once', settingsHeader, openSettings, 0],
  ]) {
    it(`a double click on ${name} maximizes the window`, async () => {
      if (open) await pageEval(open);
      await pageShows(`return (() => { ${bar} })() ? "shown" : null`, 'shown');
      await doubleClick(await emptyPointOf(bar), hold);
      await maximized(true);
    });

    it(`a second double click on ${name} restores it`, async () => {
      await maximized(true);
      await doubleClick(await emptyPointOf(bar), hold);
      await maximized(false);
      await eventually(async () => assert.deepEqual(await geometry(), normal));
    });
  }

  /**
   * Runs `act`, which asks for a maximise and then a restore, and checks that the window ends not maximized
   * once the window manager has dealt with both: its record of the window's state, read with `xprop -spy`,
   * has changed twice (when the restore comes soon enough, the window may never be shown maximized at all).
   */
  async function endsNotMaximized(act) {
    const spy = track(spawn('xprop', ['-spy', '-id', app.window, '_NET_WM_STATE'], { stdio: ['ignore', 'pipe', 'ignore'] }));
    let states = '';
    spy.stdout.on('data', (chunk) => (states += chunk));
    const lines = () => states.split('\n').filter(Boolean);
    try {
      await eventually(async () => assert.ok(lines().length >= 1, 'xprop -spy printed nothing'));
      await act();
      await eventually(async () => assert.ok(lines().length >= 3, states));
    } finally {
      spy.kill();
    }
    await maximized(false);
  }

  // The click count runs on within the desktop's double-click time: the second pair arrives as presses 3 and 4.
  // The window stands at the screen's corner first, so that the bar's empty part stays where it was as the
  // window grows and the second pair lands on it.
  it('a second double click straight after the first restores what the first maximized', async () => {
    await maximized(false);
    await xdotool('windowmove', app.window, 0, 0);
    await eventually(async () => assert.deepEqual(await geometry(), { ...normal, x: 0, y: 0 }));
    await endsNotMaximized(async () => doubleClick(await emptyPointOf(settingsHeader), 0, 2));
    await eventually(async () => assert.deepEqual(await geometry(), { ...normal, x: 0, y: 0 }));
  });

  // The window manager answers a maximise after a round trip; a toggle asked before that undoes the first.
  it('two toggles asked at once leave the window not maximized', async () => {
    await endsNotMaximized(async () => {
      const statuses = await pageEvalAsync(
        `const done = arguments[arguments.length - 1];
         const toggle = () => fetch('lorvane://app/ipc/' + encodeURIComponent('plugin:window|toggle_maximize'), { method: 'POST', body: '{}' });
         Promise.all([toggle(), toggle()]).then((answers) => done(answers.map((r) => r.status)), (e) => done(String(e)));`,
      );
      assert.deepEqual(statuses, [200, 200]);
    });
  });

  // The settings page, open from the last double clicks, lies over the title bar until it is left.
  const leaveSettings = 'document.querySelector("[title=\\"ギャラリーに戻る\\"]").click(); return true';
  for (const [name, bar, before] of [
    ['the settings header', settingsHeader, null],
    ['the title bar', titleBar, leaveSettings],
  ]) {
    it(`a press, a move and a release on ${name} drag the window`, async () => {
      if (before) await pageEval(before);
      await pageShows(`return (() => { ${bar} })() ? "shown" : null`, 'shown');
      const from = await emptyPointOf(bar);
      const start = await geometry();
      // The pause after the press lets the window manager take the pointer before it moves.
      await xdotool('mousemove', from.x, from.y, 'sleep', 0.2, 'mousedown', 1, 'sleep', 0.3,
        'mousemove', from.x + 40, from.y + 20, 'sleep', 0.1, 'mousemove', from.x + 90, from.y + 50, 'sleep', 0.1,
        'mousemove', from.x + 120, from.y + 70, 'sleep', 0.3, 'mouseup', 1);
      await eventually(async () => assert.deepEqual(await geometry(), { ...start, x: start.x + 120, y: start.y + 70 }));
      await maximized(false);
    });
  }

  closeCheck('the bars window closes with 0');
});

// The viewer over pictures as generators write them (1536 × 1536 PNGs of 1–3 MB, whose decoding takes the
// web view a good while): quick arrow presses come to rest on the item they add up to with its picture
// drawn, however many were pressed, most items they pass on the way loading no picture of their own (loading
// each of them made the presses run on for 10 to 38 s; a press that finds the viewer at rest still loads
// its item, as a single press does), and Escape closes the viewer whatever the presses left pending,
// no step shown after it. How quick they are (0.5 s to rest, 0.2 s to close) bench/viewer_stepping.mjs
// measures; here the figures are printed, and the waits are bounded against a hang alone, since a loaded
// machine has been seen to hand the presses to the page 15 s after they were made.
describe('the viewer over large pictures', () => {
  const large = join(work, 'large');
  const COUNT = 210;
  let paths = [];

  function prepare() {
    paths = generatorFolder(large, join(work, 'sources'), COUNT);
    const size = statSync(paths[0]).size;
    assert.ok(size > 1_000_000 && size < 3_000_000, `${size} bytes`);
    return {};
  }

  startChecks('large', ['the large pictures start shows the window', 'the driver attaches for the large pictures', 'the page boots to ready for the large pictures'], prepare);

  it('the large pictures are scanned', async () => assert.equal(await scanInPage(large), 'scanned'));

  // The newest items come first: the first tile is a large picture, and the next 200 are too.
  async function openFirst() {
    if (await pageEval('return document.querySelector("[data-viewer]") !== null')) {
      await activate(app.window);
      await xdotool('key', 'Escape');
    }
    await pageShows(
      `if (document.querySelector("[data-viewer]")) return null;
       document.querySelector('[data-testid="gallery-grid"]')?.scrollTo(0, 0);
       const t = document.querySelector("[data-tile-id]"); if (!t || ![...arguments].includes(t.dataset.tileId)) return null;
       t.click(); return "opened"`,
      'opened',
      { args: paths.map(itemId) },
    );
    await pageShows(
      `const v = document.querySelector("[data-viewer]"); const id = v?.getAttribute("data-viewer-item");
       return [...(v?.querySelectorAll("img[data-viewer-picture=ready]") ?? [])].some((img) => img.src.includes("id=" + id)) ?
         v.querySelector("[data-viewer-position]").textContent.split(" / ")[0] : null`,
      '1',
    );
  }

  const changes = (name) => pageEval('return window[arguments[0]].changes', name);

  /** The last change once the viewer shows `state` and nothing has changed for a second. */
  async function restsAt(name, state) {
    return eventually(async () => {
      const log = await changes(name);
      const last = log.at(-1);
      assert.equal(last?.state, state, JSON.stringify(log.slice(-4)));
      assert.ok(Date.now() - last.at > 1000, 'still changing');
      return last;
    }, 120_000);
  }

  /** Presses the keys 12 ms apart: when the last was pressed, on the wall clock. */
  async function press(...keys) {
    await xdotool('key', '--delay', 12, ...keys);
    return Date.now();
  }
  const rights = (count) => Array(count).fill('Right');

  const viewerLog = (name) => pageEval('return window[arguments[0]]', name);

  it('200 quick presses come to rest on the item 200 on with its picture drawn, leaving most of the items they pass unloaded', async (t) => {
    await openFirst();
    await pageEval(`(${watchLayer})(arguments[0], 'viewer'); return true`, '__quick');
    await activate(app.window);
    const lastPress = await press(...rights(200));
    const total = await pageEval('return document.querySelector("[data-viewer-position]").textContent.split(" / ")[1]');
    const rest = await restsAt('__quick', `201/${total} drawn`);
    const log = await viewerLog('__quick');
    // The last changes, in ms after the last press, say which part of the way took the time.
    const way = log.changes.slice(-6).map((change) => [Math.round(change.at - lastPress), change.state]);
    t.diagnostic(`at rest ${Math.round(rest.at - lastPress)} ms after the last press, ${Math.round(rest.at - log.lastPressHeardAt)} ms after the page heard it: ${JSON.stringify(way)}`);
    assert.equal(log.presses, 200);
    assert.ok(log.pictures.some((picture) => picture.id === rest.id), `the picture it rests on was fetched: ${JSON.stringify(log.pictures)}`);
    const onTheWay = passedItemsLoaded(log, 20, 180);
    t.diagnostic(`${onTheWay.loaded} of the ${onTheWay.passed} items passed on the way loaded their picture`);
    assert.ok(onTheWay.passed > 0 && onTheWay.loaded * 2 <= onTheWay.passed, JSON.stringify(onTheWay));
  });

  // Escape among the presses in one stream of keys, so that it comes amid them or right after them
  // whatever the machine's speed.
  for (const [when, before, after] of [
    ['at rest', 0, 0],
    ['amid 100 quick presses', 50, 50],
    ['right after 100 quick presses', 100, 0],
  ]) {
    it(`Escape ${when} closes the viewer with no step after it`, async (t) => {
      const name = `__escape${before}_${after}`;
      await openFirst();
      await pageEval(`(${watchLayer})(arguments[0], 'viewer'); return true`, name);
      await activate(app.window);
      const lastKey = await press(...rights(before), 'Escape', ...rights(after));
      const closed = await eventually(async () => {
        const log = await changes(name);
        const closed = log.find((change) => change.state === 'closed');
        assert.ok(closed, JSON.stringify(log.slice(-4)));
        return closed;
      }, 120_000);
      // Every key heard before the next check opens the viewer again: a loaded machine hands them over late.
      const log = await eventually(async () => {
        const log = await viewerLog(name);
        assert.equal(log.presses, before + after);
        return log;
      }, 120_000);
      t.diagnostic(`closed ${Math.round(closed.at - log.escapeHeardAt)} ms after the page heard Escape, ${Math.round(closed.at - lastKey)} ms after the last key`);
      // A step already on its way to the screen as Escape is heard may still show; none after it.
      const steps = log.changes.filter((change) => change.at > log.escapeHeardAt && change.at < closed.at && !change.state.endsWith('drawn'));
      assert.ok(steps.length <= 1, `steps shown after Escape: ${JSON.stringify(steps)}`);
    });
  }

  closeCheck('the large pictures window closes with 0');
});

// A catalog that cannot be opened ends start-up: a plain file stands where the data folder belongs.
describe('a catalog that cannot be opened', () => {
  it('a catalog that cannot be opened exits with 101', async () => {
    rmSync(data, { recursive: true, force: true });
    writeFileSync(data, 'not a folder\n');
    await startApp('broken');
    // Start-up to the fatal exit, with the sanitizer's leak check at the end: as long as any exit may take.
    assert.equal(await waitExit(EXIT_PATIENCE_S + 60), 101);
  });

  it('the fatal message names the database', () => assert.match(readFileSync(app.log, 'utf8'), /^Failed to initialize database: /m));
});
