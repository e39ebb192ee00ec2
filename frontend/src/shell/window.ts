// Window control for the page: requests to the native window and its moved, resized and focus events.
//
// The names below are the bridge's contract with the native side (docs/shell-bridge.md). Geometry is in
// physical pixels: the outer position of the top-left corner and the inner (client) size.
import { shellTransport } from './detect';
import { listen, type UnlistenFn } from './events';
import { invoke } from './invoke';

export const WINDOW_COMMANDS = {
  minimize: 'plugin:window|minimize',
  maximize: 'plugin:window|maximize',
  unmaximize: 'plugin:window|unmaximize',
  toggleMaximize: 'plugin:window|toggle_maximize',
  close: 'plugin:window|close',
  startDragging: 'plugin:window|start_dragging',
  isMaximized: 'plugin:window|is_maximized',
  isFullscreen: 'plugin:window|is_fullscreen',
  setFullscreen: 'plugin:window|set_fullscreen', // { value: boolean }
  outerPosition: 'plugin:window|outer_position', // -> { x, y }
  innerSize: 'plugin:window|inner_size', // -> { width, height }
  setPosition: 'plugin:window|set_position', // { x, y }
  setSize: 'plugin:window|set_size', // { width, height }
  setTheme: 'set_window_theme', // { theme }
} as const;

export const WINDOW_EVENTS = {
  moved: 'lorvane://window-moved', // { x, y }
  resized: 'lorvane://window-resized', // { width, height }
  focus: 'lorvane://window-focus', // { focused }
} as const;

export interface PhysicalPosition {
  x: number;
  y: number;
}

export interface PhysicalSize {
  width: number;
  height: number;
}

/** Only the lorvane window has a native window behind the page; elsewhere every request does nothing. */
export async function hasWindow(): Promise<boolean> {
  return (await shellTransport()) === 'scheme';
}

async function request<T>(name: string, args: Record<string, unknown>, outside: T): Promise<T> {
  if (!(await hasWindow())) return outside;
  return invoke<T>(name, args);
}

function isPosition(value: unknown): value is PhysicalPosition {
  const v = value as PhysicalPosition | null;
  return typeof v === 'object' && v !== null && Number.isFinite(v.x) && Number.isFinite(v.y);
}

function isSize(value: unknown): value is PhysicalSize {
  const v = value as PhysicalSize | null;
  return typeof v === 'object' && v !== null && Number.isFinite(v.width) && Number.isFinite(v.height);
}

export type AppWindow = typeof appWindow;

export const appWindow = {
  minimize: () => request<null>(WINDOW_COMMANDS.minimize, {}, null),
  maximize: () => request<null>(WINDOW_COMMANDS.maximize, {}, null),
  unmaximize: () => request<null>(WINDOW_COMMANDS.unmaximize, {}, null),
  toggleMaximize: () => request<null>(WINDOW_COMMANDS.toggleMaximize, {}, null),
  /** Ends the program: the native close handler saves the geometry and exits without answering. */
  close: () => request<null>(WINDOW_COMMANDS.close, {}, null),
  /** Starts moving the window from the mouse press that is being handled. */
  startDragging: () => request<null>(WINDOW_COMMANDS.startDragging, {}, null),
  isMaximized: async () => (await request<unknown>(WINDOW_COMMANDS.isMaximized, {}, false)) === true,
  isFullscreen: async () => (await request<unknown>(WINDOW_COMMANDS.isFullscreen, {}, false)) === true,
  setFullscreen: (value: boolean) => request<null>(WINDOW_COMMANDS.setFullscreen, { value }, null),
  outerPosition: async (): Promise<PhysicalPosition | null> => {
    const answer = await request<unknown>(WINDOW_COMMANDS.outerPosition, {}, null);
    return isPosition(answer) ? { x: answer.x, y: answer.y } : null;
  },
  innerSize: async (): Promise<PhysicalSize | null> => {
    const answer = await request<unknown>(WINDOW_COMMANDS.innerSize, {}, null);
    return isSize(answer) ? { width: answer.width, height: answer.height } : null;
  },
  setPosition: (position: PhysicalPosition) =>
    request<null>(WINDOW_COMMANDS.setPosition, { x: Math.round(position.x), y: Math.round(position.y) }, null),
  setSize: (size: PhysicalSize) =>
    request<null>(WINDOW_COMMANDS.setSize, { width: Math.round(size.width), height: Math.round(size.height) }, null),
  /** The native window's light or dark appearance; the page's own colours follow the setting by themselves. */
  setTheme: (theme: string) => request<null>(WINDOW_COMMANDS.setTheme, { theme }, null),
  onMoved: (handler: (position: PhysicalPosition) => void): UnlistenFn =>
    listen<unknown>(WINDOW_EVENTS.moved, (payload) => {
      if (isPosition(payload)) handler({ x: payload.x, y: payload.y });
    }),
  onResized: (handler: (size: PhysicalSize) => void): UnlistenFn =>
    listen<unknown>(WINDOW_EVENTS.resized, (payload) => {
      if (isSize(payload)) handler({ width: payload.width, height: payload.height });
    }),
  onFocusChanged: (handler: (focused: boolean) => void): UnlistenFn =>
    listen<{ focused?: unknown }>(WINDOW_EVENTS.focus, (payload) => handler(payload?.focused === true)),
};
