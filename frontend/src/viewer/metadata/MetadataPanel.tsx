// The viewer's information panel: the file's facts and its generation metadata with copy buttons.
import { Check, ChevronDown, ChevronRight, Copy, FolderOpen, Info, RotateCw, Trash2, X } from 'lucide-react';
import { useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { IconButton } from '../../common/IconButton';
import { copyText } from '../../common/clipboard';
import { formatFileSize, formatResolution, formatTimestamp, formatWorkflow } from './formatters';
import { cacheKey, type InvokeFn, type ViewerMetadataCache } from '../../media/metadataCache';
import { isArchiveEntry, type AiMetadata, type ViewerItem } from '../../media/metadata';

export const COPIED_FOR_MS = 2_000;

interface Props {
  item: ViewerItem;
  cache: ViewerMetadataCache;
  invoke: InvokeFn;
  onClose: () => void;
  /** Moves the item to the recycle bin; the viewer's own action (no delete button without it). */
  onDelete?: () => void;
  /** A temporary preview item: not in the catalog, so there is nothing to delete from it here. */
  temporary?: boolean;
  /** The viewer passes the item on its way to another: its metadata is asked for only if it stays. */
  passing?: boolean;
}

/** Shows "コピー完了" for two seconds after a successful copy. */
function useCopied(): [boolean, (copy: () => Promise<boolean>) => void] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  const run = (copy: () => Promise<boolean>) => {
    void copy().then((ok) => {
      if (!ok) return;
      if (timer.current !== null) clearTimeout(timer.current);
      setCopied(true);
      timer.current = setTimeout(() => {
        timer.current = null;
        setCopied(false);
      }, COPIED_FOR_MS);
    });
  };
  return [copied, run];
}

function CopyButton({ text, label = 'コピー', title }: { text: string; label?: string; title?: string }) {
  const [copied, copy] = useCopied();
  return (
    <button
      type="button"
      title={title}
      onClick={() => copy(() => copyText(text))}
      className="inline-flex items-center gap-1 rounded-md px-2 py-0.5 text-xs text-fg-muted hover:bg-fg/10 hover:text-fg"
    >
      {copied ? <Check className="size-3.5" aria-hidden="true" /> : <Copy className="size-3.5" aria-hidden="true" />}
      {copied ? 'コピー完了' : label}
    </button>
  );
}

function PathCopyButton({ item, invoke }: { item: ViewerItem; invoke: InvokeFn }) {
  const [copied, copy] = useCopied();
  const copyPath = async () => {
    const entry = isArchiveEntry(item);
    let path: unknown;
    try {
      path = await invoke('get_item_path', { id: entry ? item.archive_id : item.id });
    } catch {
      return false;
    }
    if (typeof path !== 'string' || path === '') return false;
    return copyText(entry ? `${path}:${item.archive_entry}` : path);
  };
  return (
    <button
      type="button"
      title="完全なファイルパスをコピー"
      onClick={() => copy(copyPath)}
      className="inline-flex items-center gap-1 rounded-md border border-border px-2 py-1 text-xs text-fg hover:bg-fg/10"
    >
      {copied ? <Check className="size-3.5" aria-hidden="true" /> : <Copy className="size-3.5" aria-hidden="true" />}
      {copied ? 'コピー完了' : 'パスをコピー'}
    </button>
  );
}

function Fact({ label, children }: { label: string; children: ReactNode }) {
  return (
    <p className="text-xs break-all text-fg-muted">
      {label}
      <span className="text-fg select-text">{children}</span>
    </p>
  );
}

function TextBlock({ heading, text }: { heading: string; text: string }) {
  return (
    <div className="flex flex-col gap-1">
      <div className="flex items-center justify-between">
        <h4 className="text-xs font-semibold text-fg">{heading}</h4>
        <CopyButton text={text} />
      </div>
      <p className="max-h-48 overflow-y-auto rounded-md bg-bg px-2.5 py-2 text-xs leading-relaxed whitespace-pre-wrap break-words text-fg select-text">
        {text}
      </p>
    </div>
  );
}

function Workflow({ raw }: { raw: string }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="flex flex-col gap-1">
      <div className="flex items-center justify-between">
        <button
          type="button"
          aria-expanded={open}
          onClick={() => setOpen((v) => !v)}
          className="inline-flex items-center gap-1 text-xs font-semibold text-fg hover:text-accent"
        >
          {open ? <ChevronDown className="size-3.5" aria-hidden="true" /> : <ChevronRight className="size-3.5" aria-hidden="true" />}
          ComfyUI ワークフロー JSON
        </button>
        <CopyButton text={raw} />
      </div>
      {open && (
        <pre className="max-h-80 overflow-auto rounded-md bg-bg px-2.5 py-2 font-mono text-[11px] text-fg select-text">
          {formatWorkflow(raw)}
        </pre>
      )}
    </div>
  );
}

function MetadataView({ metadata }: { metadata: AiMetadata }) {
  const parameters: [string, string | number | null][] = [
    ['モデル: ', metadata.model_name],
    ['Seed: ', metadata.seed],
    ['Steps: ', metadata.steps],
    ['Sampler: ', metadata.sampler],
    ['CFG: ', metadata.cfg_scale],
  ];
  const present = parameters.filter(([, value]) => value !== null && value !== undefined && value !== '');
  return (
    <div className="flex flex-col gap-3">
      <p className="text-xs text-fg-muted">
        生成ツール: <span className="font-medium text-accent">{metadata.tool_type}</span>
      </p>
      {metadata.positive_prompt && <TextBlock heading="プロンプト (Prompt)" text={metadata.positive_prompt} />}
      {metadata.negative_prompt && <TextBlock heading="ネガティブプロンプト" text={metadata.negative_prompt} />}
      <div className="flex flex-col gap-1">
        <h4 className="text-xs font-semibold text-fg">生成パラメータ</h4>
        {present.map(([label, value]) => (
          <Fact key={label} label={label}>
            {String(value)}
          </Fact>
        ))}
      </div>
      {metadata.loras.length > 0 && (
        <div className="flex flex-col gap-1">
          <h4 className="text-xs font-semibold text-fg">LoRA ({metadata.loras.length})</h4>
          <ul className="flex flex-col gap-0.5">
            {metadata.loras.map((lora, index) => (
              <li key={`${lora.name}:${index}`} className="flex justify-between gap-2 text-xs text-fg select-text">
                <span className="break-all">{lora.name}</span>
                <span className="shrink-0 font-mono text-fg-muted">{lora.weight ?? '-'}</span>
              </li>
            ))}
          </ul>
        </div>
      )}
      {metadata.tags.length > 0 && (
        <div className="flex flex-col gap-1">
          <h4 className="text-xs font-semibold text-fg">抽出タグ ({metadata.tags.length})</h4>
          <ul className="flex flex-wrap gap-1">
            {metadata.tags.map((tag, index) => (
              <li key={`${tag}:${index}`} className="rounded bg-accent/15 px-1.5 py-0.5 text-[11px] text-fg select-text">
                {tag}
              </li>
            ))}
          </ul>
        </div>
      )}
      {metadata.raw_workflow_json && <Workflow raw={metadata.raw_workflow_json} />}
    </div>
  );
}

interface MetadataState {
  metadata: AiMetadata | null;
  loading: boolean;
  /** The last lookup failed: "none" would be no answer about the file but a guess. */
  failed: boolean;
}

/**
 * The item's metadata as the panel shows it: its own first, then what the lookup answers; a failed lookup
 * keeps what was shown, and `retry` asks again.
 */
function useItemMetadata(item: ViewerItem, cache: ViewerMetadataCache, passing: boolean): MetadataState & { retry: () => void } {
  const key = cacheKey(item);
  const revision = useSyncExternalStore(cache.subscribe, () => cache.revision(item.id));
  const [attempt, setAttempt] = useState(0);
  const [state, setState] = useState<MetadataState>(() => {
    const known = cache.peek(item);
    return known
      ? { metadata: known.metadata, loading: false, failed: false }
      : { metadata: item.metadata ?? null, loading: true, failed: false };
  });
  useEffect(() => {
    const known = cache.peek(item);
    if (known) {
      setState({ metadata: known.metadata, loading: false, failed: false });
      return;
    }
    setState({ metadata: item.metadata ?? null, loading: true, failed: false });
    if (passing) return;
    let current = true;
    cache
      .lookup(item)
      .then((metadata) => current && setState({ metadata, loading: false, failed: false }))
      .catch(() => current && setState((shown) => ({ ...shown, loading: false, failed: true })));
    return () => {
      current = false;
    };
    // The item object may be rebuilt with equal contents; its key, id, revision and metadata decide.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [cache, item.id, key, revision, item.metadata, attempt, passing]);
  return { ...state, retry: () => setAttempt((n) => n + 1) };
}

function metadataStateOf({ metadata, loading, failed }: MetadataState): string {
  if (loading) return 'loading';
  if (metadata) return 'shown';
  return failed ? 'failed' : 'none';
}

function MetadataSection({ metadata, loading, failed, retry }: MetadataState & { retry: () => void }) {
  if (loading) return <p className="text-xs text-fg-muted">メタデータ読み込み中...</p>;
  if (metadata) return <MetadataView metadata={metadata} />;
  if (!failed) return <p className="text-xs text-fg-muted">AI生成メタデータは見つかりませんでした</p>;
  return (
    <div className="flex flex-col items-start gap-2">
      <p className="text-xs text-danger">メタデータを読み込めませんでした</p>
      <button
        type="button"
        onClick={retry}
        className="inline-flex items-center gap-1 rounded-md border border-border px-2 py-1 text-xs text-fg hover:bg-fg/10"
      >
        <RotateCw className="size-3.5" aria-hidden="true" />
        再試行
      </button>
    </div>
  );
}

export function MetadataPanel({ item, cache, invoke, onClose, onDelete, temporary = false, passing = false }: Props) {
  const shown = useItemMetadata(item, cache, passing);
  const entry = isArchiveEntry(item);
  // A placeholder knows its type and time; its initial, zero size, aspect-made sizes and the filter's
  // folder are no facts about the file, so they wait for the details.
  const facts = item.details_loaded !== false;
  const resolution = facts ? formatResolution(item.width, item.height) : null;
  return (
    <aside className="flex h-full w-80 flex-col border-l border-border bg-surface" aria-label="メタデータ & 情報" data-metadata-panel="">
      <header className="flex items-center gap-2 border-b border-border px-4 py-2.5">
        <Info className="size-4 text-accent" aria-hidden="true" />
        <h3 className="flex-1 text-sm font-semibold text-fg">メタデータ & 情報</h3>
        <IconButton title="閉じる" size="sm" onClick={onClose}>
          <X className="size-4" aria-hidden="true" />
        </IconButton>
      </header>
      <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-4 py-4">
        <div className="flex flex-col gap-2">
          <p className="text-sm font-medium break-all text-fg select-text">{facts ? item.file_name : ''}</p>
          <div>
            <PathCopyButton item={item} invoke={invoke} />
          </div>
        </div>
        <div className="flex flex-col gap-1">
          <Fact label="形式: ">{item.extension ?? ''}</Fact>
          {facts && <Fact label="サイズ: ">{formatFileSize(item.file_size)}</Fact>}
          {resolution && <Fact label="解像度: ">{resolution}</Fact>}
          <Fact label="作成日時: ">{formatTimestamp(item.created_at)}</Fact>
          {entry ? <Fact label="ZIP内: ">{item.archive_entry}</Fact> : facts && <Fact label="場所: ">{item.directory ?? ''}</Fact>}
        </div>
        <div className="border-t border-border pt-4" data-metadata-state={metadataStateOf(shown)}>
          <MetadataSection {...shown} />
        </div>
      </div>
      {!entry && (
        <footer className="flex items-center gap-2 border-t border-border px-4 py-2.5">
          <button
            type="button"
            title="ファイルマネージャーでこのファイルを表示"
            onClick={() => void invoke('show_item_in_explorer', { id: item.id }).catch(() => {})}
            className="inline-flex flex-1 items-center justify-center gap-1.5 rounded-md border border-border px-3 py-1.5 text-xs text-fg hover:bg-fg/10"
          >
            <FolderOpen className="size-3.5" aria-hidden="true" />
            フォルダで開く
          </button>
          {!temporary && onDelete && (
            <button
              type="button"
              title="OSのゴミ箱へ移動"
              aria-label="OSのゴミ箱へ移動"
              onClick={onDelete}
              className="inline-flex size-8 items-center justify-center rounded-md border border-border text-danger hover:bg-danger/10"
            >
              <Trash2 className="size-3.5" aria-hidden="true" />
            </button>
          )}
        </footer>
      )}
    </aside>
  );
}
