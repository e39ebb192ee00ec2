// The page's error logger: turns uncaught errors, unhandled rejections and console errors into error records
// and hands them to the back end one after another, dropping repeats within a second.

export type ErrorLevel = 'fatal' | 'error';
export type ErrorCategory = 'uncaught_error' | 'unhandledrejection' | 'console_error';

export interface ErrorRecord {
  timestamp: string;
  level: ErrorLevel;
  source: 'frontend';
  category: ErrorCategory;
  message: string;
  stack?: string;
  context?: Record<string, unknown>;
}

export const THROTTLE_MS = 1000;
export const THROTTLE_MAX_KEYS = 200;
const UPDATE_DEPTH_TEXT = 'Maximum update depth exceeded';

/** Remembers when each category and message was last recorded, so that a burst yields one record. */
export class ErrorThrottle {
  private readonly seen = new Map<string, number>();

  constructor(
    private readonly windowMs = THROTTLE_MS,
    private readonly maxKeys = THROTTLE_MAX_KEYS,
  ) {}

  /** True when the record is to be kept; its time is remembered then. */
  admit(category: string, message: string, now: number): boolean {
    const key = `${category}:${message}`;
    const last = this.seen.get(key);
    if (last !== undefined && now - last < this.windowMs) return false;
    this.seen.set(key, now);
    if (this.seen.size > this.maxKeys) {
      for (const [k, t] of this.seen) if (now - t > this.windowMs) this.seen.delete(k);
    }
    return true;
  }

  get size(): number {
    return this.seen.size;
  }
}

function jsonText(value: unknown): string | undefined {
  try {
    return JSON.stringify(value);
  } catch {
    return undefined;
  }
}

function textOf(value: unknown): string {
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

/** One argument of a console error in a joined message: errors by their message, texts as they are. */
function argumentText(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (typeof value === 'string') return value;
  return jsonText(value) ?? textOf(value);
}

function wholeNumber(value: unknown): string {
  if (typeof value === 'bigint') return value.toString();
  if (typeof value === 'symbol') return 'NaN';
  return textOf(Math.trunc(Number(value)));
}

function decimalNumber(value: unknown): string {
  if (typeof value === 'bigint') return value.toString();
  if (typeof value === 'symbol') return 'NaN';
  return textOf(Number(value));
}

const DIRECTIVE = /%[sdifoOc%]/;

/**
 * The message of a console error: a first text with format directives is filled from the following
 * arguments, and what is left over follows after a blank; otherwise all arguments are joined by blanks.
 */
export function formatConsoleMessage(args: readonly unknown[]): string {
  const [first, ...rest] = args;
  if (typeof first !== 'string' || !DIRECTIVE.test(first)) return args.map(argumentText).join(' ');
  let next = 0;
  let out = '';
  for (let i = 0; i < first.length; i++) {
    const ch = first[i];
    const directive = first[i + 1];
    if (ch !== '%' || directive === undefined || !'sdifoOc%'.includes(directive)) {
      out += ch;
      continue;
    }
    i++;
    if (directive === '%') {
      out += '%';
      continue;
    }
    if (next >= rest.length) {
      out += `%${directive}`;
      continue;
    }
    const value = rest[next++];
    switch (directive) {
      case 's':
        out += textOf(value);
        break;
      case 'd':
      case 'i':
        out += wholeNumber(value);
        break;
      case 'f':
        out += decimalNumber(value);
        break;
      case 'o':
      case 'O':
        out += jsonText(value) ?? textOf(value);
        break;
      case 'c':
        break;
    }
  }
  const leftover = rest.slice(next);
  return leftover.length > 0 ? `${out} ${leftover.map(argumentText).join(' ')}` : out;
}

export interface RecordSource {
  now: () => Date;
  /** The renderer's component owner stack at this moment, when it offers one. */
  ownerStack: () => string | null;
  /** A stack captured where the console was called. */
  callSiteStack: () => string | undefined;
}

function base(level: ErrorLevel, category: ErrorCategory, message: string, now: Date): ErrorRecord {
  return { timestamp: now.toISOString(), level, source: 'frontend', category, message };
}

export function uncaughtErrorRecord(
  event: Pick<ErrorEvent, 'error' | 'filename' | 'lineno' | 'colno'> & { message?: string },
  now: Date,
): ErrorRecord {
  const error: unknown = event.error;
  const message = (error instanceof Error ? error.message : '') || event.message || 'Unknown runtime error';
  const record = base('fatal', 'uncaught_error', message, now);
  if (error instanceof Error && error.stack) record.stack = error.stack;
  record.context = { filename: event.filename, lineno: event.lineno, colno: event.colno };
  return record;
}

export function rejectionRecord(reason: unknown, now: Date): ErrorRecord {
  const record = base('error', 'unhandledrejection', 'Unhandled Promise Rejection', now);
  if (reason instanceof Error) {
    record.message = reason.message;
    if (reason.stack) record.stack = reason.stack;
  } else if (typeof reason === 'string') {
    record.message = reason;
  } else if ((typeof reason === 'object' && reason !== null) || typeof reason === 'function') {
    const json = jsonText(reason);
    if (json !== undefined) {
      record.message = json;
      record.context = { raw: reason };
    } else {
      record.message = textOf(reason);
    }
  }
  return record;
}

export function consoleErrorRecord(args: readonly unknown[], source: RecordSource): ErrorRecord {
  const record = base('error', 'console_error', formatConsoleMessage(args), source.now());
  const error = args.find((a): a is Error => a instanceof Error);
  if (error?.stack) record.stack = error.stack;
  const context: Record<string, unknown> = { args_count: args.length };
  if (record.message.includes(UPDATE_DEPTH_TEXT)) {
    // A render loop is found by who rendered, so the stack is never left empty here.
    const provided = error?.stack;
    record.stack = provided ?? source.callSiteStack();
    context.stack_source = provided ? 'provided_error' : 'console_callsite';
    context.react_owner_stack = source.ownerStack();
  }
  record.context = context;
  return record;
}

export interface ErrorLoggerOptions {
  target: Window;
  console: Console;
  /** Hands one record (its compact JSON text) to the back end. */
  send: (logEntry: string) => Promise<unknown>;
  ownerStack?: () => string | null;
  now?: () => Date;
}

/** Installs the logger; the returned function removes it again (tests). */
export function installErrorLogger(options: ErrorLoggerOptions): () => void {
  const { target, console: con, send } = options;
  const now = options.now ?? (() => new Date());
  const source: RecordSource = {
    now,
    ownerStack: options.ownerStack ?? (() => null),
    callSiteStack: () => new Error(UPDATE_DEPTH_TEXT).stack,
  };
  const throttle = new ErrorThrottle();
  let queue: Promise<void> = Promise.resolve();
  let sending = false;

  const submit = (record: ErrorRecord): void => {
    if (!throttle.admit(record.category, record.message, now().getTime())) return;
    const entry = jsonText(record) ?? JSON.stringify({ ...record, context: undefined });
    queue = queue.then(async () => {
      sending = true;
      try {
        await send(entry);
      } catch {
        // The log is best effort; a lost record must not become another error.
      } finally {
        sending = false;
      }
    });
  };

  const onError = (event: ErrorEvent) => submit(uncaughtErrorRecord(event, now()));
  const onRejection = (event: PromiseRejectionEvent) => submit(rejectionRecord(event.reason, now()));
  const originalError = con.error;
  const wrapped = (...args: unknown[]) => {
    originalError.apply(con, args);
    if (sending) return;
    submit(consoleErrorRecord(args, source));
  };

  target.addEventListener('error', onError);
  target.addEventListener('unhandledrejection', onRejection);
  con.error = wrapped;
  return () => {
    target.removeEventListener('error', onError);
    target.removeEventListener('unhandledrejection', onRejection);
    if (con.error === wrapped) con.error = originalError;
  };
}
