// The licence texts of the shipped libraries, loaded when the list is first opened, searchable, shown 40
// at a time.
import { useEffect, useMemo, useRef, useState } from 'react';
import { errorText } from '../page/boot';
import { filterLicenses, LICENSE_PAGE_SIZE, loadLicenses, type LicenseEntry } from './licenses';

type LoadState = { kind: 'idle' } | { kind: 'loading' } | { kind: 'failed'; error: string } | { kind: 'loaded'; entries: LicenseEntry[] };

function Entries({ entries }: { entries: LicenseEntry[] }) {
  const [query, setQuery] = useState('');
  const [shown, setShown] = useState(LICENSE_PAGE_SIZE);
  const matches = useMemo(() => filterLicenses(entries, query), [entries, query]);
  const visible = matches.slice(0, shown);
  const rest = matches.length - visible.length;
  return (
    <div className="mt-3 flex flex-col gap-3">
      <input
        type="search"
        value={query}
        onChange={(event) => {
          setQuery(event.target.value);
          setShown(LICENSE_PAGE_SIZE);
        }}
        placeholder="ライブラリ名・ライセンスで検索"
        aria-label="ライブラリ名・ライセンスで検索"
        className="h-8 w-full rounded-md border border-border bg-bg px-3 text-sm text-fg placeholder:text-fg-muted focus:border-accent focus:outline-none"
      />
      <p className="text-xs text-fg-muted">{matches.length}件</p>
      <ul className="flex flex-col gap-2" data-license-list="">
        {visible.map((entry) => (
          <li key={`${entry.source}:${entry.name}`} className="rounded-lg border border-border bg-bg">
            <details>
              <summary className="flex cursor-pointer flex-wrap items-baseline gap-x-2 px-3 py-2 text-sm">
                <span className="font-medium text-fg">{entry.name}</span>
                {entry.version && <span className="text-xs text-fg-muted">{entry.version}</span>}
                <span className="text-xs text-accent">{entry.license}</span>
                <span className="ml-auto text-xs text-fg-muted">{entry.source === 'npm' ? 'npm' : 'Debian'}</span>
              </summary>
              <pre className="max-h-72 overflow-auto border-t border-border px-3 py-2 font-mono text-xs whitespace-pre-wrap text-fg-muted select-text">
                {entry.text || '(ライセンス文書は同梱されていません)'}
              </pre>
            </details>
          </li>
        ))}
      </ul>
      {rest > 0 && (
        <button
          type="button"
          onClick={() => setShown((n) => n + LICENSE_PAGE_SIZE)}
          className="self-center rounded-md border border-border px-4 py-1.5 text-sm text-fg hover:bg-fg/10"
        >
          さらに表示（残り{rest}件）
        </button>
      )}
    </div>
  );
}

export function LicenseList() {
  const [state, setState] = useState<LoadState>({ kind: 'idle' });
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // The list is fetched on the first opening; after a failure, opening it again tries again.
  const load = () => {
    setState({ kind: 'loading' });
    loadLicenses()
      .then((entries) => mounted.current && setState({ kind: 'loaded', entries }))
      .catch((error: unknown) => mounted.current && setState({ kind: 'failed', error: errorText(error) }));
  };

  return (
    <details
      className="rounded-lg border border-border bg-surface"
      onToggle={(event) => {
        if ((event.currentTarget as HTMLDetailsElement).open && (state.kind === 'idle' || state.kind === 'failed')) load();
      }}
    >
      <summary className="cursor-pointer px-4 py-2.5 text-sm font-medium text-fg">ライセンス・著作権表示を開く</summary>
      <div className="border-t border-border px-4 pb-4">
        {state.kind === 'loading' && <p className="mt-3 text-sm text-fg-muted">ライセンスを読み込み中…</p>}
        {state.kind === 'failed' && (
          <p className="mt-3 text-sm text-danger select-text">ライセンス一覧を読み込めませんでした: {state.error}</p>
        )}
        {state.kind === 'loaded' && <Entries entries={state.entries} />}
      </div>
    </details>
  );
}
