// The screens of the boot: loading and migrating in the gallery's area, and the failure that replaces the page.
import { AlertTriangle, Loader2, RotateCw } from 'lucide-react';

export function LoadingScreen() {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 text-fg-muted" role="status">
      <Loader2 className="size-8 animate-spin text-accent" aria-hidden="true" />
      <p className="text-base font-medium text-fg">読み込み中...</p>
      <p className="text-sm">ライブラリを準備しています</p>
    </div>
  );
}

export function MigratingScreen() {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 px-6 text-center text-fg-muted" role="status">
      <Loader2 className="size-8 animate-spin text-accent" aria-hidden="true" />
      <p className="text-base font-medium text-fg">データベースを最適化しています...</p>
      <p className="text-sm">データベース構造を最新バージョンへ安全に移行しています。</p>
      <p className="text-sm">完了までしばらくお待ちください（初回のみ数秒〜数十秒かかります）。</p>
    </div>
  );
}

export function BootFailureScreen({ error, onRetry }: { error: string; onRetry: () => void }) {
  return (
    <div className="flex h-full items-center justify-center bg-bg p-6">
      <div role="alert" className="flex w-full max-w-xl flex-col gap-4 rounded-xl border border-danger/40 bg-surface p-6 shadow-lg">
        <div className="flex items-center gap-3">
          <AlertTriangle className="size-6 shrink-0 text-danger" aria-hidden="true" />
          <h1 className="text-lg font-semibold text-fg">データベースの準備に失敗しました</h1>
        </div>
        <p className="text-sm text-fg-muted">移行が完了するまで、ライブラリの読み込みを停止しています。</p>
        <pre className="max-h-64 overflow-auto rounded-lg bg-bg p-3 text-xs whitespace-pre-wrap wrap-anywhere text-fg select-text">
          {error}
        </pre>
        <button
          type="button"
          // The one way out of a failed boot, so the keyboard lands on it.
          autoFocus
          onClick={onRetry}
          className="inline-flex items-center gap-2 self-end rounded-lg bg-accent px-4 py-2 text-sm font-medium text-white hover:bg-accent/90 focus-visible:ring-2 focus-visible:ring-accent focus-visible:ring-offset-2 focus-visible:ring-offset-surface focus-visible:outline-none"
        >
          <RotateCw className="size-4" aria-hidden="true" />
          再試行
        </button>
      </div>
    </div>
  );
}
