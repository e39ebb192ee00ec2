// The page's own title bar: sidebar toggle, product name, gallery search, analysis status, settings and
// the window buttons; the bar itself moves the window.
import { Menu, PanelLeftClose, Search, Settings, X } from 'lucide-react';
import { useSyncExternalStore, type ReactNode } from 'react';
import { IconButton } from '../common/IconButton';
import { useChrome } from '../chrome/services';
import { WindowButtons } from '../common/WindowButtons';
import { dragBarHandler } from '../common/windowDrag';

export const SEARCH_PLACEHOLDER = 'ギャラリーを検索（プロンプト、モデル名、Seed、タグ...）';

interface Props {
  onOpenSettings: () => void;
  /** The background analysis's indicator. */
  status?: ReactNode;
}

export function TitleBar({ onOpenSettings, status }: Props) {
  const { window: win, settings, search } = useChrome();
  const record = useSyncExternalStore(settings.subscribe, settings.get);
  const text = useSyncExternalStore(search.subscribe, search.getText);
  const sidebarOpen = record?.is_sidebar_open ?? true;
  const sidebarTitle = sidebarOpen ? 'メニューを閉じる' : 'メニューを開く';

  return (
    <header
      className="flex h-11 shrink-0 items-center gap-2 border-b border-border bg-surface pl-2 select-none"
      onMouseDown={dragBarHandler(win)}
      data-title-bar=""
    >
      <IconButton title={sidebarTitle} pressed={sidebarOpen} onClick={() => settings.update({ is_sidebar_open: !sidebarOpen })}>
        {sidebarOpen ? <PanelLeftClose className="size-4.5" aria-hidden="true" /> : <Menu className="size-4.5" aria-hidden="true" />}
      </IconButton>
      <div className="flex shrink-0 items-center gap-2 pr-2">
        <img src="./favicon.png" alt="" className="size-5" draggable={false} />
        <span className="text-sm font-semibold tracking-wide text-fg">Lorvane</span>
      </div>
      <div className="flex min-w-0 flex-1 justify-center">
        <label className="relative flex w-full max-w-xl items-center">
          <Search className="pointer-events-none absolute left-2.5 size-4 text-fg-muted" aria-hidden="true" />
          <input
            type="search"
            value={text}
            onChange={(event) => search.setText(event.target.value)}
            placeholder={SEARCH_PLACEHOLDER}
            aria-label={SEARCH_PLACEHOLDER}
            spellCheck={false}
            className="h-8 w-full rounded-md border border-border bg-bg pr-8 pl-8 text-sm text-fg placeholder:text-fg-muted focus:border-accent focus:outline-none [&::-webkit-search-cancel-button]:hidden"
          />
          {text !== '' && (
            <button
              type="button"
              title="検索をクリア"
              aria-label="検索をクリア"
              onClick={() => search.setText('')}
              className="absolute right-1.5 inline-flex size-5 items-center justify-center rounded text-fg-muted hover:text-fg"
            >
              <X className="size-3.5" aria-hidden="true" />
            </button>
          )}
        </label>
      </div>
      {status}
      <IconButton title="設定 (キャッシュクリア・再スキャン)" label="設定" onClick={onOpenSettings}>
        <Settings className="size-4.5" aria-hidden="true" />
      </IconButton>
      <WindowButtons win={win} />
    </header>
  );
}
