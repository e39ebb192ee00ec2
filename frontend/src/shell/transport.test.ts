// Shell detection and command calls over both transports, with the ways a call can fail.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { askShellAgain, detectShell, shellTransport } from './detect';
import { invoke, NO_SHELL_ERROR } from './invoke';
import { json, placePageAt, stubBackend, text } from './testing';
import { appWindow } from './window';

const HTTP_INFO = { 'plugin:shell|info': () => json({ transport: 'http', asset_base: '/' }) };

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('detectShell', () => {
  it.each([
    [
      'the window, with info',
      'lorvane://app/index.html',
      { 'plugin:shell|info': () => json({ transport: 'scheme', asset_base: 'http://127.0.0.1:5000/tok/' }) },
      { transport: 'scheme', assetBase: 'http://127.0.0.1:5000/tok/' },
    ],
    ['the window, without info', 'lorvane://app/index.html', {}, { transport: 'scheme', assetBase: null }],
    ['the headless server', 'http://127.0.0.1:4000/', HTTP_INFO, { transport: 'http', assetBase: '/' }],
    ['a web server without the shell', 'http://localhost:5173/', {}, { transport: 'none', assetBase: null }],
    [
      'a web server answering something else',
      'http://localhost:5173/',
      { 'plugin:shell|info': () => json('ok') },
      { transport: 'none', assetBase: null },
    ],
  ])('in %s', async (_case, url, routes, shell) => {
    placePageAt(url);
    stubBackend(routes);
    expect(await detectShell()).toEqual(shell);
  });

  it('asks once per page load', async () => {
    placePageAt('http://127.0.0.1:4000/');
    const { fetchMock } = stubBackend(HTTP_INFO);
    await Promise.all([detectShell(), detectShell()]);
    await detectShell();
    expect(fetchMock).toHaveBeenCalledTimes(1);
  });

  it('in the window sends the first command without waiting for the shell info', async () => {
    placePageAt('lorvane://app/index.html');
    const { requests } = stubBackend({ get_app_settings: () => json(null) });
    expect(await shellTransport()).toBe('scheme');
    await invoke('get_app_settings');
    expect(requests.map((r) => r.name)).toEqual(['get_app_settings']);
  });

  it.each([
    ['file:///opt/lorvane/index.html', 'none'],
    ['http://127.0.0.1:4000/', 'http'],
  ])('at %s the transport is %s', async (url, kind) => {
    placePageAt(url);
    stubBackend(HTTP_INFO);
    expect(await shellTransport()).toBe(kind);
  });

  it('treats an unreachable server as a plain browser', async () => {
    placePageAt('http://127.0.0.1:4000/');
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))),
    );
    expect((await detectShell()).transport).toBe('none');
  });
});

describe('askShellAgain', () => {
  it('over HTTP takes the new answer for good, and keeps the old one while nothing answers', async () => {
    placePageAt('http://127.0.0.1:4000/');
    let info: unknown = { transport: 'http', asset_base: 'http://127.0.0.1:5000/t1/' };
    let down = false;
    stubBackend({ 'plugin:shell|info': () => (down ? Promise.reject(new TypeError('Failed to fetch')) : json(info)) });
    expect((await detectShell()).assetBase).toBe('http://127.0.0.1:5000/t1/');
    down = true;
    expect(await askShellAgain()).toBeNull();
    expect((await detectShell()).assetBase).toBe('http://127.0.0.1:5000/t1/');
    down = false;
    info = { transport: 'http', asset_base: 'http://127.0.0.1:5001/t2/' };
    expect(await askShellAgain()).toEqual({ transport: 'http', assetBase: 'http://127.0.0.1:5001/t2/' });
    expect(await detectShell()).toEqual({ transport: 'http', assetBase: 'http://127.0.0.1:5001/t2/' });
    expect(await shellTransport()).toBe('http');
  });

  it('in the window answers what was detected without asking', async () => {
    placePageAt('lorvane://app/index.html');
    const { fetchMock } = stubBackend({ 'plugin:shell|info': () => json({ transport: 'scheme', asset_base: 'http://127.0.0.1:5000/t/' }) });
    const first = await detectShell();
    expect(await askShellAgain()).toBe(first);
    expect(fetchMock).toHaveBeenCalledTimes(1);
  });
});

describe('invoke', () => {
  it.each([
    ['the window', 'lorvane://app/index.html', 'lorvane://app/ipc/get_watched_folders'],
    ['the headless server', 'http://127.0.0.1:4000/', 'http://127.0.0.1:4000/ipc/get_watched_folders'],
  ])('in %s posts the arguments as JSON and answers the JSON result', async (_case, page, url) => {
    placePageAt(page);
    const { requests } = stubBackend({ ...HTTP_INFO, get_watched_folders: () => json(['/media/ア']) });
    await expect(invoke('get_watched_folders', { folderPath: '/x' })).resolves.toEqual(['/media/ア']);
    expect(requests.at(-1)).toEqual({ url, name: 'get_watched_folders', method: 'POST', body: { folderPath: '/x' } });
  });

  describe('over HTTP', () => {
    const page = 'http://127.0.0.1:4000/';

    it.each([
      ['JSON null', () => json(null), null],
      ['an empty body', () => new Response('', { status: 200 }), null],
      ['a JSON text', () => json('日本語'), '日本語'],
    ])('reads %s', async (_case, route, value) => {
      placePageAt(page);
      stubBackend({ ...HTTP_INFO, clear_error_log: route });
      await expect(invoke('clear_error_log')).resolves.toEqual(value);
    });

    it('answers binary results as an ArrayBuffer', async () => {
      placePageAt(page);
      const bytes = new Uint8Array([0, 1, 2, 250, 255]);
      stubBackend({
        ...HTTP_INFO,
        get_grid_binary: () => new Response(bytes, { headers: { 'Content-Type': 'application/octet-stream' } }),
      });
      const answer = await invoke<ArrayBuffer>('get_grid_binary', { filter: {} });
      expect(answer).toBeInstanceOf(ArrayBuffer);
      expect([...new Uint8Array(answer)]).toEqual([...bytes]);
    });

    it.each([
      [
        'the plain error text',
        () => text('invalid args `logEntry` for command `write_error_log`: command write_error_log missing required key logEntry', 400),
        'invalid args `logEntry` for command `write_error_log`: command write_error_log missing required key logEntry',
      ],
      [
        'a Japanese refusal',
        () => text('フォルダ削除処理中です。完了後に再試行してください', 409),
        'フォルダ削除処理中です。完了後に再試行してください',
      ],
      ['the not-found text', undefined, 'Command scan_folder not found'],
      ['the status when the body is empty', () => new Response('', { status: 500 }), 'scan_folder failed with status 500'],
      [
        'unreadable JSON',
        () => new Response('{"broken', { status: 200, headers: { 'Content-Type': 'application/json' } }),
        expect.stringMatching(/^scan_folder answered unreadable data: /),
      ],
    ])('rejects with %s', async (_case, route, rejection) => {
      placePageAt(page);
      stubBackend(route ? { ...HTTP_INFO, scan_folder: route } : HTTP_INFO);
      await expect(invoke('scan_folder', { folderPath: '/x' })).rejects.toEqual(rejection);
    });

    it('rejects with the message of a failed connection', async () => {
      placePageAt(page);
      stubBackend(HTTP_INFO);
      await detectShell();
      vi.stubGlobal(
        'fetch',
        vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))),
      );
      await expect(invoke('get_items', {})).rejects.toBe('Failed to fetch');
    });
  });

  it('rejects at once in a plain browser', async () => {
    placePageAt('http://localhost:5173/');
    const { requests } = stubBackend({});
    await expect(invoke('get_app_settings')).rejects.toBe(NO_SHELL_ERROR);
    expect(requests.map((r) => r.name)).toEqual(['plugin:shell|info']);
  });
});

describe('window requests', () => {
  it('reach the window by the shell names, with their arguments', async () => {
    placePageAt('lorvane://app/index.html');
    const { requests } = stubBackend({
      'plugin:window|minimize': () => json(null),
      'plugin:window|set_fullscreen': () => json(null),
      'plugin:window|is_maximized': () => json(true),
      'plugin:window|outer_position': () => json({ x: -8, y: 30 }),
      'plugin:window|inner_size': () => json({ width: 1280, height: 800 }),
      'plugin:window|set_size': () => json(null),
      set_window_theme: () => json(null),
    });
    await appWindow.minimize();
    await appWindow.setFullscreen(true);
    await appWindow.setSize({ width: 1000.4, height: 700.6 });
    expect(await appWindow.isMaximized()).toBe(true);
    expect(await appWindow.outerPosition()).toEqual({ x: -8, y: 30 });
    expect(await appWindow.innerSize()).toEqual({ width: 1280, height: 800 });
    await appWindow.setTheme('system');
    const sent = requests.filter((r) => r.name.startsWith('plugin:window|') || r.name === 'set_window_theme');
    expect(sent.map((r) => [r.url, r.body])).toEqual([
      ['lorvane://app/ipc/plugin%3Awindow%7Cminimize', {}],
      ['lorvane://app/ipc/plugin%3Awindow%7Cset_fullscreen', { value: true }],
      ['lorvane://app/ipc/plugin%3Awindow%7Cset_size', { width: 1000, height: 701 }],
      ['lorvane://app/ipc/plugin%3Awindow%7Cis_maximized', {}],
      ['lorvane://app/ipc/plugin%3Awindow%7Couter_position', {}],
      ['lorvane://app/ipc/plugin%3Awindow%7Cinner_size', {}],
      ['lorvane://app/ipc/set_window_theme', { theme: 'system' }],
    ]);
  });

  it('pass on the window’s error text', async () => {
    placePageAt('lorvane://app/index.html');
    stubBackend({ 'plugin:window|set_position': () => text('window is not realized', 400) });
    await expect(appWindow.setPosition({ x: 1, y: 2 })).rejects.toBe('window is not realized');
  });

  it('do nothing where there is no window', async () => {
    placePageAt('http://127.0.0.1:4000/');
    const { requests } = stubBackend(HTTP_INFO);
    await appWindow.minimize();
    await appWindow.startDragging();
    await appWindow.setTheme('light');
    expect(await appWindow.isMaximized()).toBe(false);
    expect(await appWindow.isFullscreen()).toBe(false);
    expect(await appWindow.innerSize()).toBeNull();
    expect(requests.map((r) => r.name)).toEqual(['plugin:shell|info']);
  });
});
