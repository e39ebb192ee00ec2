// The screens that stand in for the grid: loading, no match, empty folders, and the welcome screen.
import { BookOpen, FolderPlus, HardDrive, Loader2, SearchX, Sparkles, Zap } from 'lucide-react';
import { LoadingScreen, MigratingScreen } from '../common/BootScreens';
import type { EmptyStateKind } from './emptyState';

interface Props {
  kind: EmptyStateKind;
  archiveName?: string;
  onClearFilters: () => void;
  onCancelArchive?: () => void;
  onCloseArchive?: () => void;
  onAddFolder: () => void;
  onOpenHelp: () => void;
}

const FEATURES = [
  { icon: Sparkles, title: 'AI メタデータ解析', text: 'ComfyUI / WebUI / Wan2.1 / NovelAI などの生成パラメータを即座に表示' },
  { icon: Zap, title: '超高速ミリ秒レスポンス', text: '数万枚のメディアもSQLiteによるインデックスで瞬時に検索・並べ替え' },
  { icon: HardDrive, title: '完全ポータブル', text: '単一の実行ファイルと data/ フォルダのみで自己完結' },
];

function Message({ title, text, children }: { title: string; text?: string; children?: React.ReactNode }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 px-6 text-center">
      <SearchX className="size-10 text-fg-muted" aria-hidden="true" />
      <p className="text-base font-semibold text-fg">{title}</p>
      {text && <p className="max-w-lg text-sm text-fg-muted">{text}</p>}
      {children}
    </div>
  );
}

const ACTION = 'rounded-lg bg-accent px-4 py-2 text-sm font-medium text-white hover:bg-accent/90';

export function GalleryEmptyState({ kind, archiveName, onClearFilters, onCancelArchive, onCloseArchive, onAddFolder, onOpenHelp }: Props) {
  switch (kind) {
    case 'archive-opening':
      return (
        <div className="flex h-full flex-col items-center justify-center gap-3" role="status">
          <Loader2 className="size-8 animate-spin text-accent" aria-hidden="true" />
          <p className="text-base font-medium text-fg">アーカイブを展開中...</p>
          {archiveName && <p className="text-sm text-fg-muted">{archiveName}</p>}
          <button type="button" onClick={onCancelArchive} className="text-sm text-accent hover:underline">
            キャンセルして戻る
          </button>
        </div>
      );
    case 'migrating':
      return <MigratingScreen />;
    case 'loading':
      return <LoadingScreen />;
    case 'no-match':
      return (
        <Message
          title="該当するメディアが見つかりませんでした"
          text="検索キーワードやフィルター条件に一致するファイルがありません。条件を変更するかクリアしてください。"
        >
          <button type="button" onClick={onClearFilters} className={ACTION}>
            すべてのフィルターをクリア
          </button>
        </Message>
      );
    case 'empty-archive':
      return (
        <Message
          title="表示可能なメディアが見つかりませんでした"
          text="このアーカイブ内には表示可能な画像・動画・音声・テキストファイルが含まれていません。"
        >
          <button type="button" onClick={onCloseArchive} className={ACTION}>
            アーカイブを閉じる
          </button>
        </Message>
      );
    case 'empty-folders':
      return (
        <Message
          title="ファイルが見つかりませんでした"
          text="このメディアフォルダ内には表示可能な画像・動画・音声・テキストファイルが含まれていません。"
        />
      );
    case 'welcome':
      return (
        <div
          data-testid="welcome-screen"
          className="flex h-full flex-col items-center justify-center gap-6 overflow-y-auto px-6 py-8 text-center"
        >
          <img src="./favicon.png" alt="" className="size-16" draggable={false} />
          <h2 className="text-2xl font-bold text-fg">Lorvane へようこそ</h2>
          <p className="max-w-xl text-sm leading-relaxed text-fg-muted">
            AI生成画像・動画・音声・テキストを高速ブラウジング＆メタデータ解析できる超軽量ポータブルビューアーです。
            まずはメディアフォルダを追加してください。
          </p>
          <div className="flex flex-wrap justify-center gap-3">
            <button type="button" onClick={onAddFolder} className={`inline-flex items-center gap-2 ${ACTION}`}>
              <FolderPlus className="size-4" aria-hidden="true" />
              メディアフォルダを追加
            </button>
            <button
              type="button"
              onClick={onOpenHelp}
              className="inline-flex items-center gap-2 rounded-lg border border-border px-4 py-2 text-sm font-medium text-fg hover:bg-fg/10"
            >
              <BookOpen className="size-4" aria-hidden="true" />
              使い方ガイドを見る
            </button>
          </div>
          <div className="grid max-w-3xl gap-3 sm:grid-cols-3">
            {FEATURES.map(({ icon: Icon, title, text }) => (
              <div key={title} className="rounded-xl border border-border bg-surface p-4 text-left">
                <Icon className="mb-2 size-5 text-accent" aria-hidden="true" />
                <p className="text-sm font-semibold text-fg">{title}</p>
                <p className="mt-1 text-xs text-fg-muted">{text}</p>
              </div>
            ))}
          </div>
        </div>
      );
  }
}
