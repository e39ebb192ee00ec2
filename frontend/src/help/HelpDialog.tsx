// The guide and help dialog: what the program does, first steps, features, comic spreads, keyboard
// shortcuts, supported formats and the licences of the libraries it ships.
import { BookOpen, FolderPlus, Keyboard, Sparkles, X } from 'lucide-react';
import { useEffect, useRef, type ReactNode } from 'react';
import { IconButton } from '../common/IconButton';
import { useCloseOnEscape } from '../common/useCloseOnEscape';
import { LicenseList } from './LicenseList';

const STEPS = [
  '「メディアフォルダを追加」から、画像や動画を保存しているフォルダを選びます。',
  'フォルダ内のファイルがギャラリーに登録され、バックグラウンドで生成メタデータの解析が進みます。',
  'タイルをクリックしてビューアーで開き、i キーで情報・メタデータパネルを表示します。',
];

const FEATURES = [
  'ComfyUI・SD WebUI・NovelAI の生成パラメータ（プロンプト、モデル、LoRA、Seed など）を自動で抽出',
  'プロンプト・モデル名・Seed・タグによる全文検索と、種類・拡張子・お気に入り・解像度での絞り込み',
  '数万件のライブラリでも軽快に動く仮想化ギャラリーと、タイムライン・カレンダー表示',
  'フォルダの変更を監視して、追加・変更・削除を自動でライブラリに反映',
  'データベースに登録せずにフォルダを覗ける一時プレビュー',
  'ZIP アーカイブの中身の一覧表示と、見開き対応のコミックモード（読書記録つき）',
  'ファイルの既定アプリでの起動、フォルダでの表示、クリップボードへのコピー、ドラッグでの持ち出し',
];

const COMIC_NOTES = [
  '見開き表示では、右綴じ（右から左）と左綴じ（左から右）を R キーで切り替えられます。',
  '見開きの組み合わせがずれているときは、O キーで現在のページの前に空ページを入れて調整できます。',
  '表紙と裏表紙を外表紙として見開きにまとめることもできます。調整した位置はアーカイブごとに自動で保存されます。',
];

const SHORTCUTS: { mode: string; action: string; keys: string }[] = [
  { mode: 'ビューアー', action: '前 / 次のメディア', keys: '← / →、マウスホイール' },
  { mode: 'ビューアー・ダイアログ', action: 'ギャラリーに戻る / 閉じる', keys: 'Esc' },
  { mode: 'ビューアー', action: '情報・メタデータパネル', keys: 'i' },
  { mode: 'ビューアー', action: '画面に合わせる / 等倍表示', keys: 'F、ダブルクリック' },
  { mode: 'ビューアー（動画）', action: '再生 / 一時停止', keys: 'Space' },
  { mode: 'ビューアー（動画）', action: '5秒戻る / 5秒進む', keys: 'J / L' },
  { mode: 'ビューアー（動画）', action: 'ミュート', keys: 'M' },
  { mode: 'ギャラリー', action: 'ファイルをドラッグで持ち出す', keys: 'タイルを押したまま動かす' },
  { mode: 'コミックモード（右綴じ）', action: '次のページ', keys: '← / A / Space / 左クリック / ホイール下' },
  { mode: 'コミックモード（右綴じ）', action: '前のページ', keys: '→ / D / 右クリック / ホイール上' },
  { mode: 'コミックモード', action: '最初 / 最後のページ', keys: 'Home / End' },
  { mode: 'コミックモード', action: '綴じ方向 / 空ページ', keys: 'R / O' },
  { mode: 'コミックモード', action: '表示モード', keys: '0 自動 / 1 単ページ / 2 見開き' },
  { mode: 'コミックモード', action: 'ZIP内のフォルダ', keys: '↑ / W 前へ、↓ / S 次へ' },
  { mode: 'すべて', action: 'ゴミ箱へ移動', keys: 'Delete' },
];

const FORMATS: { kind: string; list: string }[] = [
  { kind: '画像', list: 'PNG, JPEG, WebP, GIF, BMP, AVIF' },
  { kind: '動画', list: 'MP4, WebM, MKV, AVI, MOV, WMV, FLV' },
  { kind: '音声', list: 'MP3, WAV, OGG, FLAC, Opus, M4A, AAC' },
  { kind: 'テキスト', list: 'TXT, MD, YAML, LOG, CSV, JSON' },
  { kind: 'アーカイブ', list: 'ZIP（中の画像・動画・テキストも表示できます）' },
];

function Block({ title, icon, children }: { title: string; icon?: ReactNode; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-2">
      <h3 className="flex items-center gap-2 text-sm font-semibold text-fg">
        {icon}
        {title}
      </h3>
      {children}
    </section>
  );
}

interface Props {
  onClose: () => void;
  onAddMediaFolder: () => void;
}

export function HelpDialog({ onClose, onAddMediaFolder }: Props) {
  const dialog = useRef<HTMLDivElement>(null);

  useCloseOnEscape(onClose);
  useEffect(() => {
    dialog.current?.focus();
  }, []);

  return (
    <div
      className="absolute inset-0 z-40 flex items-center justify-center bg-black/50 p-6"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        ref={dialog}
        role="dialog"
        aria-modal="true"
        aria-labelledby="help-heading"
        tabIndex={-1}
        className="flex max-h-full w-full max-w-3xl flex-col overflow-hidden rounded-xl border border-border bg-surface shadow-2xl focus:outline-none"
      >
        <header className="flex items-center gap-3 border-b border-border px-5 py-3">
          <BookOpen className="size-5 text-accent" aria-hidden="true" />
          <h2 id="help-heading" className="flex-1 text-base font-semibold text-fg">
            Lorvane ガイド & ヘルプ
          </h2>
          <IconButton title="閉じる (Esc)" onClick={onClose}>
            <X className="size-4" aria-hidden="true" />
          </IconButton>
        </header>
        <div className="flex min-h-0 flex-1 flex-col gap-6 overflow-y-auto px-5 py-5 text-sm text-fg-muted">
          <p className="select-text">
            Lorvane は、AI で生成した画像・動画・音声・テキストを軽快に閲覧・管理するためのビューアーです。
            フォルダを登録するだけで、ファイルに埋め込まれた生成パラメータを読み取り、検索できるライブラリにまとめます。
          </p>
          <Block title="はじめに" icon={<Sparkles className="size-4 text-accent" aria-hidden="true" />}>
            <ol className="list-decimal space-y-1 pl-5">
              {STEPS.map((step) => (
                <li key={step}>{step}</li>
              ))}
            </ol>
          </Block>
          <Block title="主な機能">
            <ul className="list-disc space-y-1 pl-5">
              {FEATURES.map((feature) => (
                <li key={feature}>{feature}</li>
              ))}
            </ul>
          </Block>
          <Block title="コミックの見開きについて">
            <ul className="list-disc space-y-1 pl-5">
              {COMIC_NOTES.map((note) => (
                <li key={note}>{note}</li>
              ))}
            </ul>
          </Block>
          <Block title="キーボードショートカット" icon={<Keyboard className="size-4 text-accent" aria-hidden="true" />}>
            <table className="w-full border-collapse text-left text-xs">
              <thead>
                <tr className="border-b border-border text-fg">
                  <th className="py-1.5 pr-3 font-medium">モード</th>
                  <th className="py-1.5 pr-3 font-medium">操作</th>
                  <th className="py-1.5 font-medium">キー</th>
                </tr>
              </thead>
              <tbody>
                {SHORTCUTS.map((row) => (
                  <tr key={`${row.mode}:${row.action}`} className="border-b border-border/60">
                    <td className="py-1.5 pr-3">{row.mode}</td>
                    <td className="py-1.5 pr-3 text-fg">{row.action}</td>
                    <td className="py-1.5 font-mono">{row.keys}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </Block>
          <Block title="対応フォーマット">
            <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1">
              {FORMATS.map((format) => (
                <div key={format.kind} className="contents">
                  <dt className="text-fg">{format.kind}</dt>
                  <dd>{format.list}</dd>
                </div>
              ))}
            </dl>
          </Block>
          <Block title="サードパーティーライセンス">
            <LicenseList />
          </Block>
        </div>
        <footer className="flex flex-wrap items-center gap-3 border-t border-border px-5 py-3">
          <p className="mr-auto text-xs text-fg-muted">Lorvane {__LORVANE_VERSION__} · C++20 / GTK 3 / WebKitGTK / SQLite / React</p>
          <button
            type="button"
            onClick={() => {
              onClose();
              onAddMediaFolder();
            }}
            className="inline-flex items-center gap-2 rounded-lg bg-accent px-3 py-1.5 text-sm font-medium text-white hover:bg-accent/90"
          >
            <FolderPlus className="size-4" aria-hidden="true" />
            メディアフォルダを追加する
          </button>
          <button type="button" onClick={onClose} className="rounded-lg border border-border px-3 py-1.5 text-sm text-fg hover:bg-fg/10">
            閉じる
          </button>
        </footer>
      </div>
    </div>
  );
}
