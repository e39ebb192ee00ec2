// Minimise, maximise or restore, and close: the window buttons of the title bar and the settings page.
import { Copy, Minus, Square, X } from 'lucide-react';
import type { AppWindow } from '../shell';
import { useWindowMaximized } from './windowDrag';

const BUTTON =
  'inline-flex h-full w-11 items-center justify-center text-fg-muted hover:bg-fg/10 hover:text-fg focus-visible:bg-fg/10 focus-visible:outline-none';

export function WindowButtons({ win }: { win: AppWindow }) {
  const maximized = useWindowMaximized(win);
  const ignore = () => {};
  return (
    <div className="flex h-full shrink-0 items-stretch" data-window-buttons="">
      <button type="button" title="最小化" aria-label="最小化" className={BUTTON} onClick={() => win.minimize().catch(ignore)}>
        <Minus className="size-4" aria-hidden="true" />
      </button>
      <button
        type="button"
        title={maximized ? '元に戻す' : '最大化'}
        aria-label={maximized ? '元に戻す' : '最大化'}
        className={BUTTON}
        onClick={() => win.toggleMaximize().catch(ignore)}
      >
        {maximized ? <Copy className="size-3.5" aria-hidden="true" /> : <Square className="size-3.5" aria-hidden="true" />}
      </button>
      <button
        type="button"
        title="閉じる"
        aria-label="閉じる"
        className={`${BUTTON} hover:bg-danger hover:text-white`}
        onClick={() => win.close().catch(ignore)}
      >
        <X className="size-4" aria-hidden="true" />
      </button>
    </div>
  );
}
