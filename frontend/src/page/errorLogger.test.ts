// The error logger: record forms, console format directives, the throttle and the order of sending.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  consoleErrorRecord,
  ErrorThrottle,
  formatConsoleMessage,
  installErrorLogger,
  rejectionRecord,
  type RecordSource,
} from './errorLogger';

describe('formatConsoleMessage', () => {
  const error = new Error('kaboom');
  it.each([
    [['plain', 'text', 3], 'plain text 3'],
    [[error, 'after'], 'kaboom after'],
    [[{ a: 1 }, [1, 2], null, undefined], '{"a":1} [1,2] null undefined'],
    [['%s loaded %d of %i', 'gallery', 12.7, '40'], 'gallery loaded 12 of 40'],
    [['ratio %f', '0.25'], 'ratio 0.25'],
    [['state %o and %O', { x: 1 }, ['y']], 'state {"x":1} and ["y"]'],
    [['%cstyled%c text', 'color: red', 'font-weight: bold'], 'styled text'],
    [['100%% done'], '100% done'],
    [['%s and %s', 'one'], 'one and %s'],
    [['%s', 'one', 'two', { three: 3 }, error], 'one two {"three":3} kaboom'],
    [['%d items', 'many'], 'NaN items'],
    [['50% off %x', 1], '50% off %x 1'],
    [['trailing %'], 'trailing %'],
    [[], ''],
  ])('formats %j as %j', (args, message) => {
    expect(formatConsoleMessage(args)).toBe(message);
  });

  it('survives arguments that cannot be written as JSON', () => {
    const loop: Record<string, unknown> = {};
    loop.self = loop;
    expect(formatConsoleMessage(['a', loop])).toBe('a [object Object]');
    expect(formatConsoleMessage(['%o', loop])).toBe('[object Object]');
    expect(formatConsoleMessage([10n])).toBe('10');
  });
});

describe('rejectionRecord', () => {
  const now = new Date('2025-01-02T03:04:05.678Z');
  const error = new Error('fetch failed');
  const loop: Record<string, unknown> = {};
  loop.self = loop;
  it.each([
    ['an Error', error, { message: 'fetch failed', stack: error.stack }],
    ['a text', 'Command get_x not found', { message: 'Command get_x not found' }],
    ['an object', { code: 7 }, { message: '{"code":7}', context: { raw: { code: 7 } } }],
    ['an object that is no JSON', loop, { message: '[object Object]' }],
    ['nothing', undefined, { message: 'Unhandled Promise Rejection' }],
    ['null', null, { message: 'Unhandled Promise Rejection' }],
    ['a number', 42, { message: 'Unhandled Promise Rejection' }],
    ['a boolean', false, { message: 'Unhandled Promise Rejection' }],
  ])('for %s', (_case, reason, expected) => {
    const record = rejectionRecord(reason, now);
    expect(record).toEqual({
      timestamp: '2025-01-02T03:04:05.678Z',
      level: 'error',
      source: 'frontend',
      category: 'unhandledrejection',
      ...expected,
    });
  });
});

describe('consoleErrorRecord', () => {
  const source: RecordSource = {
    now: () => new Date(0),
    ownerStack: () => 'at Gallery\n at App',
    callSiteStack: () => 'Error: at console call site',
  };

  it('takes the stack of the first error among the arguments and counts them', () => {
    const first = new Error('first');
    const record = consoleErrorRecord(['failed:', first, new Error('second')], source);
    expect(record).toMatchObject({ level: 'error', category: 'console_error', message: 'failed: first second' });
    expect(record.stack).toBe(first.stack);
    expect(record.context).toEqual({ args_count: 3 });
  });

  it('keeps the trail of a render loop from the error or from the call site', () => {
    const loopError = new Error('Maximum update depth exceeded. This can happen when ...');
    const provided = consoleErrorRecord([loopError], source);
    expect(provided.stack).toBe(loopError.stack);
    expect(provided.context).toEqual({
      args_count: 1,
      stack_source: 'provided_error',
      react_owner_stack: 'at Gallery\n at App',
    });
    const callsite = consoleErrorRecord(['Warning: Maximum update depth exceeded.'], { ...source, ownerStack: () => null });
    expect(callsite.stack).toBe('Error: at console call site');
    expect(callsite.context).toEqual({ args_count: 1, stack_source: 'console_callsite', react_owner_stack: null });
  });
});

describe('ErrorThrottle', () => {
  it('keeps one record of a key per second', () => {
    const throttle = new ErrorThrottle();
    expect(throttle.admit('console_error', 'x', 1000)).toBe(true);
    expect(throttle.admit('console_error', 'x', 1999)).toBe(false);
    expect(throttle.admit('uncaught_error', 'x', 1999)).toBe(true);
    expect(throttle.admit('console_error', 'x', 2000)).toBe(true);
    // A dropped record does not move the window.
    expect(throttle.admit('console_error', 'x', 2500)).toBe(false);
    expect(throttle.admit('console_error', 'x', 3000)).toBe(true);
  });

  it('forgets old keys once it holds more than 200', () => {
    const throttle = new ErrorThrottle();
    for (let i = 0; i < 200; i++) throttle.admit('console_error', `old ${i}`, 0);
    expect(throttle.size).toBe(200);
    throttle.admit('console_error', 'fresh', 500);
    expect(throttle.size).toBe(201);
    throttle.admit('console_error', 'newer', 1001);
    expect(throttle.size).toBe(2);
    // A forgotten key is recorded again at once.
    expect(throttle.admit('console_error', 'old 0', 1002)).toBe(true);
  });
});

describe('installErrorLogger', () => {
  let clock = 0;
  let uninstall: () => void = () => {};
  let sent: Record<string, unknown>[] = [];
  let fakeConsole: Console;
  let printed: unknown[][];

  function install(send: (entry: string) => Promise<unknown>) {
    printed = [];
    fakeConsole = { error: (...args: unknown[]) => printed.push(args) } as unknown as Console;
    uninstall = installErrorLogger({ target: window, console: fakeConsole, send, now: () => new Date(clock) });
  }

  beforeEach(() => {
    clock = 10_000;
    sent = [];
  });
  afterEach(() => uninstall());

  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  it('prints first, then sends one compact record per burst of the same console error', async () => {
    install(async (entry) => sent.push(JSON.parse(entry)));
    for (let i = 0; i < 10; i++) {
      fakeConsole.error('same %s', 'thing');
      clock += 50;
    }
    clock = 10_000 + 1500;
    fakeConsole.error('same %s', 'thing');
    await settle();
    expect(printed).toHaveLength(11);
    expect(sent).toEqual([
      {
        timestamp: new Date(10_000).toISOString(),
        level: 'error',
        source: 'frontend',
        category: 'console_error',
        message: 'same thing',
        context: { args_count: 2 },
      },
      {
        timestamp: new Date(11_500).toISOString(),
        level: 'error',
        source: 'frontend',
        category: 'console_error',
        message: 'same thing',
        context: { args_count: 2 },
      },
    ]);
  });

  it('sends one record at a time in order, and ignores failed sends', async () => {
    const started: string[] = [];
    const pending: (() => void)[] = [];
    install(
      (entry) =>
        new Promise((resolve, reject) => {
          const { message } = JSON.parse(entry);
          started.push(message);
          pending.push(message === 'first' ? () => reject('write failed') : () => resolve(null));
        }),
    );
    fakeConsole.error('first');
    fakeConsole.error('second');
    await settle();
    expect(started).toEqual(['first']);
    pending.shift()!();
    await settle();
    expect(started).toEqual(['first', 'second']);
  });

  it('records no console error raised while a record is being sent', async () => {
    install(async (entry) => {
      fakeConsole.error('send failed for', entry.length);
      sent.push(JSON.parse(entry));
    });
    fakeConsole.error('original');
    await settle();
    expect(sent.map((r) => r.message)).toEqual(['original']);
    expect(printed).toHaveLength(2);
  });

  it('records uncaught errors as fatal with where they happened', async () => {
    install(async (entry) => sent.push(JSON.parse(entry)));
    const error = new Error('undefined is not a function');
    window.dispatchEvent(new ErrorEvent('error', { error, message: 'Uncaught TypeError', filename: 'index.js', lineno: 3, colno: 14 }));
    window.dispatchEvent(new ErrorEvent('error', { message: '', filename: 'x.js', lineno: 1, colno: 1 }));
    await settle();
    expect(sent).toEqual([
      expect.objectContaining({
        level: 'fatal',
        category: 'uncaught_error',
        message: 'undefined is not a function',
        stack: error.stack,
        context: { filename: 'index.js', lineno: 3, colno: 14 },
      }),
      expect.objectContaining({
        level: 'fatal',
        category: 'uncaught_error',
        message: 'Unknown runtime error',
        context: { filename: 'x.js', lineno: 1, colno: 1 },
      }),
    ]);
  });

  it('records unhandled rejections', async () => {
    install(async (entry) => sent.push(JSON.parse(entry)));
    const event = new Event('unhandledrejection') as PromiseRejectionEvent;
    Object.defineProperty(event, 'reason', { value: 'Archive cache invalidated' });
    window.dispatchEvent(event);
    await settle();
    expect(sent).toEqual([
      expect.objectContaining({ level: 'error', category: 'unhandledrejection', message: 'Archive cache invalidated' }),
    ]);
  });

  it('gives the console back when removed', () => {
    install(async () => null);
    const wrapped = fakeConsole.error;
    uninstall();
    expect(fakeConsole.error).not.toBe(wrapped);
    fakeConsole.error('after');
    expect(printed).toEqual([['after']]);
  });
});
