// Driving the real window from a benchmark: WebKitWebDriver attached to the program's inspector port, the
// process handle `onNamedPort` takes, and a bounded wait for a state of the page.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { onNamedPort } from '../tests/e2e/support.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function webdriver(port, method, path, body) {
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
export function started(child) {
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

/**
 * The program in `appDir` (its data folder beside it) on an Xvfb display of its own, its inspector on a free
 * port; Xvfb joins `helpers`, to be ended with them. Answers the program's process, its output so far and
 * the inspector's port.
 */
export async function startWindow(appDir, helpers) {
  let display = null;
  for (let n = 141; n < 200 && display === null; n++) {
    if (!existsSync(`/tmp/.X11-unix/X${n}`) && !existsSync(`/tmp/.X${n}-lock`)) display = `:${n}`;
  }
  helpers.push(spawn('Xvfb', [display, '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], { stdio: 'ignore' }));
  await until('Xvfb', () => existsSync(`/tmp/.X11-unix/X${display.slice(1)}`), 10_000);
  const output = [];
  let app = null;
  const { port: inspectorPort } = await onNamedPort(async (port) => {
    output.length = 0;
    app = spawn(join(appDir, 'lorvane'), [], {
      env: { ...process.env, DISPLAY: display, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${port}` },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    app.stdout.on('data', (d) => output.push(String(d)));
    app.stderr.on('data', (d) => output.push(String(d)));
    return started(app);
  });
  return { app, output, inspectorPort };
}

/** Ends the program (given the time to end by itself) and then its helpers. */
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
