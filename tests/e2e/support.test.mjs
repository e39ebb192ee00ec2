// The browser suites' own servers: each test talks to the server it started, whatever runs beside it.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { after, describe, it } from 'node:test';
import { freePort, listenerOf, onNamedPort, startServe } from './support.mjs';

const BUILD = process.env.LORVANE_BUILD_DIR;

/** A program told its port in advance, which ends when the port is taken. */
function namedPortServer(port) {
  const script = `require('node:net').createServer().listen(${port}, '127.0.0.1')`;
  const child = spawn(process.execPath, ['-e', script], { stdio: 'ignore' });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const ended = () => child.exitCode !== null || child.signalCode !== null;
  return {
    child,
    pid: child.pid,
    ended,
    stop: async () => {
      if (!ended()) child.kill('SIGKILL');
      await exited;
    },
  };
}

describe('servers of the browser suites', () => {
  const stops = [];
  after(async () => {
    for (const stop of stops) await stop();
  });

  it('a program that finds its named port taken is started again on another', async () => {
    const holder = createServer();
    await new Promise((r) => holder.listen(0, '127.0.0.1', r));
    stops.push(() => new Promise((r) => holder.close(r)));
    const taken = holder.address().port;
    const tried = [];
    const choices = [taken];
    const started = await onNamedPort(namedPortServer, {
      choosePort: async () => {
        const port = choices.shift() ?? (await freePort());
        tried.push(port);
        return port;
      },
    });
    stops.push(started.stop);
    assert.equal(tried[0], taken);
    assert.notEqual(started.port, taken);
    assert.equal(listenerOf(taken, process.pid), 'mine');
    assert.equal(listenerOf(started.port, started.pid), 'mine');
  });

  it('servers started side by side each answer for themselves', { skip: BUILD ? false : 'no build' }, async () => {
    const servers = await Promise.all([1, 2, 3].map(() => startServe(BUILD)));
    stops.push(...servers.map((serve) => () => serve.stop()));
    assert.equal(new Set(servers.map((serve) => serve.url)).size, 3);
    for (const serve of servers) {
      assert.equal(listenerOf(Number(new URL(serve.url).port), serve.pid), 'mine');
      assert.match(serve.output.join(''), new RegExp(`with data in ${serve.dataDir}`));
    }
  });
});
