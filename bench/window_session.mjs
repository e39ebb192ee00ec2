// Driving the real window (GTK + WebKitGTK) for the benchmarks: a display of its own (Xvfb, with openbox
// when keys are sent, since focus needs a window manager), the program started with its inspector on a
// port, a WebDriver session attached through it, and the memory (PSS) of the program and every process
// below it. The program must be built with LORVANE_AUTOMATION.
import { execFile, spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';
import { onNamedPort } from '../tests/e2e/support.mjs';
import { children, mib, pssKiB, subtree } from './scale_catalog.mjs';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- Memory ----------------------------------------------------------------------------------------

const comm = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
};

/** The PSS of a process's maps of the catalog file, in KiB. */
function catalogMapKiB(pid) {
  let kib = 0;
  let catalog = false;
  try {
    for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
      if (/^[0-9a-f]+-[0-9a-f]+ /.test(line)) catalog = line.endsWith('/lorvane.db');
      else if (catalog && line.startsWith('Pss:')) kib += Number(/(\d+)/.exec(line)[1]);
    }
  } catch {
    // Gone meanwhile.
  }
  return kib;
}

/** PSS of the program and every process below it, whole and by process name, in MiB. */
export function memory(appPid) {
  const whole = { pss: 0, anon: 0, file: 0 };
  const byProcess = {};
  for (const pid of subtree(appPid, children())) {
    const one = pssKiB(pid);
    if (one.pss === 0) continue;
    for (const key of Object.keys(whole)) whole[key] += one[key];
    const name = pid === appPid ? 'lorvane' : comm(pid);
    const entry = (byProcess[name] ??= { pss: 0, anon: 0, file: 0, processes: 0 });
    for (const key of Object.keys(whole)) entry[key] += one[key];
    entry.processes++;
  }
  const shown = {};
  for (const [name, e] of Object.entries(byProcess)) {
    shown[name] = { pss_mib: mib(e.pss), anon_mib: mib(e.anon), file_mib: mib(e.file), processes: e.processes };
  }
  const catalog = catalogMapKiB(appPid);
  return {
    total_mib: mib(whole.pss),
    anon_mib: mib(whole.anon),
    file_mib: mib(whole.file),
    catalog_map_mib: mib(catalog),
    without_catalog_map_mib: mib(whole.pss - catalog),
    by_process: shown,
  };
}

// ---- The driver ------------------------------------------------------------------------------------

async function webdriver(port, method, path, body) {
  const response = await fetch(`http://127.0.0.1:${port}${path}`, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await response.json();
  if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value)}`);
  return answer.value;
}

/** What `onNamedPort` needs of a started process: its pid, whether it ended, and its stop. */
function started(child) {
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const ended = () => child.exitCode !== null || child.signalCode !== null;
  return {
    pid: child.pid,
    ended,
    stop: async () => {
      if (!ended()) child.kill('SIGKILL');
      await exited;
    },
  };
}

/** A session on the running program, through its inspector port. */
export async function attach(inspectorPort, helpers) {
  const { port } = await onNamedPort(async (port) => {
    const driver = spawn('WebKitWebDriver', [`--port=${port}`, `--target=127.0.0.1:${inspectorPort}`], { stdio: 'ignore' });
    helpers.push(driver);
    return started(driver);
  });
  for (let i = 0; i < 200; i++) {
    try {
      const { sessionId } = await webdriver(port, 'POST', '/session', { capabilities: { alwaysMatch: {} } });
      await webdriver(port, 'POST', `/session/${sessionId}/timeouts`, { script: 120_000 });
      const run = (script) => webdriver(port, 'POST', `/session/${sessionId}/execute/sync`, { script, args: [] });
      const runAsync = (script) => webdriver(port, 'POST', `/session/${sessionId}/execute/async`, { script, args: [] });
      const actions = (list) => webdriver(port, 'POST', `/session/${sessionId}/actions`, { actions: list });
      return { run, runAsync, actions };
    } catch {
      await sleep(100);
    }
  }
  throw new Error('WebKitWebDriver did not attach to the window');
}

export async function until(what, check, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    let value = null;
    try {
      value = await check();
    } catch {
      // The page may be loading.
    }
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${what}: not within ${timeoutMs / 1000} s`);
    await sleep(200);
  }
}

/** A display of its own (`:141` on), with a window manager when `manager`; helpers end with `helpers`. */
export async function startDisplay(helpers, { manager = false } = {}) {
  let display = null;
  for (let n = 141; n < 200 && display === null; n++) {
    if (!existsSync(`/tmp/.X11-unix/X${n}`) && !existsSync(`/tmp/.X${n}-lock`)) display = `:${n}`;
  }
  helpers.push(spawn('Xvfb', [display, '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], { stdio: 'ignore' }));
  await until('Xvfb', () => existsSync(`/tmp/.X11-unix/X${display.slice(1)}`), 10_000);
  if (manager) {
    helpers.push(spawn('openbox', [], { stdio: 'ignore', env: { ...process.env, DISPLAY: display } }));
    // The window manager announces itself on the root window once it manages windows.
    const announced = () =>
      run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: { ...process.env, DISPLAY: display } }).then(
        ({ stdout }) => stdout.includes('window id'),
        () => false,
      );
    await until('the window manager', announced, 10_000);
  }
  return display;
}

/** The program at `binary` on `display`, with its output kept; answers it and its inspector port. */
export async function startWindow(binary, display) {
  const output = [];
  let app = null;
  const { port: inspectorPort } = await onNamedPort(async (inspectorPort) => {
    output.length = 0;
    app = spawn(binary, [], {
      env: { ...process.env, DISPLAY: display, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    app.stdout.on('data', (d) => output.push(String(d)));
    app.stderr.on('data', (d) => output.push(String(d)));
    return started(app);
  });
  return { app, inspectorPort, output };
}

const run = promisify(execFile);

/** xdotool's output on `display`. */
export async function xdotoolOn(display, ...args) {
  const { stdout } = await run('xdotool', args, { env: { ...process.env, DISPLAY: display }, timeout: 60_000 });
  return stdout.trim();
}

/** Ends the program (SIGTERM, then SIGKILL after 10 s) and the helpers, the last started first. */
export async function stopWindow(app, helpers) {
  if (app && app.exitCode === null) {
    app.kill('SIGTERM');
    await Promise.race([new Promise((r) => app.once('exit', r)), sleep(10_000)]);
    if (app.exitCode === null) app.kill('SIGKILL');
  }
  for (const helper of helpers.reverse()) helper.kill();
}

/** The build folder's absolute path, once it holds both programs a window benchmark runs. */
export function windowBuild(buildDir) {
  const build = resolve(buildDir);
  for (const binary of ['lorvane', 'lorvane-headless']) {
    if (!existsSync(join(build, binary))) throw new Error(`${join(build, binary)} was not built`);
  }
  return build;
}
