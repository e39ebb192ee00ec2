// The settings page over the gallery: theme, analysis profile, start-up and archive switches, GPU drawing
// with its restart, and the maintenance actions.
import { ArrowLeft, RotateCw } from 'lucide-react';
import { useState, useSyncExternalStore } from 'react';
import { useChrome } from '../chrome/services';
import { useCloseOnEscape } from '../common/useCloseOnEscape';
import { WindowButtons } from '../common/WindowButtons';
import { dragBarHandler } from '../common/windowDrag';
import { MAINTENANCE_SECTIONS, relaunchFailureMessage, type MaintenanceSection } from './actions';
import { ActionButton, Choice, Section, Switch, type ChoiceOption } from './controls';

type ThemeChoice = 'system' | 'light' | 'dark';
type ProfileChoice = 'single' | 'low' | 'mid' | 'high';

const THEMES: readonly ChoiceOption<ThemeChoice>[] = [
  { value: 'system', label: 'システム' },
  { value: 'light', label: 'ライト' },
  { value: 'dark', label: 'ダーク' },
];

const PROFILES: readonly ChoiceOption<ProfileChoice>[] = [
  { value: 'single', label: 'Single（最小負荷）' },
  { value: 'low', label: 'Low' },
  { value: 'mid', label: 'Mid（標準）' },
  { value: 'high', label: 'High（高速）' },
];

function shownChoice<T extends string>(options: readonly ChoiceOption<T>[], value: string | undefined, unset: T): T {
  return options.find((option) => option.value === value)?.value ?? unset;
}

function SwitchRow({ label, note, checked, onToggle }: { label: string; note?: string; checked: boolean; onToggle: () => void }) {
  return (
    <div className="flex items-center justify-between gap-6">
      <div>
        <h2 className="text-base font-semibold text-fg">{label}</h2>
        {note && <p className="mt-1 text-sm text-fg-muted">{note}</p>}
      </div>
      <Switch label={label} checked={checked} onToggle={onToggle} />
    </div>
  );
}

function MaintenanceBlock({ section }: { section: MaintenanceSection }) {
  const { invoke, refresh } = useChrome();
  const [running, setRunning] = useState<ReadonlySet<string>>(new Set());
  const [message, setMessage] = useState<{ text: string; failed: boolean } | null>(null);

  const run = async (id: string, action: (typeof section.actions)[number]['run']) => {
    setRunning((ids) => new Set(ids).add(id));
    try {
      setMessage({ text: await action(invoke), failed: false });
      refresh.refresh();
    } catch (failure) {
      setMessage({ text: String(failure), failed: true });
    } finally {
      setRunning((ids) => {
        const next = new Set(ids);
        next.delete(id);
        return next;
      });
    }
  };

  return (
    <Section heading={section.heading} note={section.description}>
      <div className="flex flex-wrap gap-3">
        {section.actions.map((action) => (
          <ActionButton
            key={action.id}
            label={action.label}
            busyLabel={action.busyLabel}
            title={action.title}
            busy={running.has(action.id)}
            onRun={() => void run(action.id, action.run)}
          />
        ))}
      </div>
      {message && (
        <p role="status" className={`mt-3 text-sm ${message.failed ? 'text-danger' : 'text-fg-muted'} select-text`}>
          {message.text}
        </p>
      )}
    </Section>
  );
}

function RestartNotice() {
  const { invoke } = useChrome();
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const relaunch = async () => {
    setBusy(true);
    setFailure(null);
    try {
      // In the window this does not come back: the program starts again.
      await invoke('relaunch_app');
    } catch (error) {
      setFailure(relaunchFailureMessage(error));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="mt-4 flex flex-wrap items-center gap-3 rounded-lg border border-accent/40 bg-accent/10 px-4 py-3" role="alert">
      <p className="text-sm font-medium text-fg">設定反映には再起動が必要です</p>
      <button
        type="button"
        disabled={busy}
        onClick={() => void relaunch()}
        className="inline-flex items-center gap-2 rounded-lg bg-accent px-3 py-1.5 text-sm font-medium text-white hover:bg-accent/90 disabled:cursor-wait disabled:opacity-60"
      >
        <RotateCw className="size-4" aria-hidden="true" />
        {busy ? '処理中...' : '今すぐ再起動'}
      </button>
      {failure && <p className="w-full text-sm text-danger select-text">{failure}</p>}
    </div>
  );
}

export function SettingsPage({ onClose }: { onClose: () => void }) {
  const { window: win, settings, saver } = useChrome();
  const record = useSyncExternalStore(settings.subscribe, settings.get);
  const [restartNeeded, setRestartNeeded] = useState(false);
  useCloseOnEscape(onClose);
  if (!record) return null;

  const theme = shownChoice(THEMES, record.theme, 'dark');
  const profile = shownChoice(PROFILES, record.analysis_io_profile, 'mid');
  const quickScan = record.quick_scan_on_startup ?? true;
  const gpuOn = !(record.disable_gpu ?? false);
  const comicMode = record.archive_default_comic_mode ?? false;

  const chooseTheme = async (value: ThemeChoice) => {
    await win.setTheme(value).catch(() => {});
    await saver.saveFromSettingsPage({ theme: value });
  };

  return (
    <div className="absolute inset-0 z-30 flex flex-col bg-bg" role="dialog" aria-label="設定 (Settings)" data-settings-page="">
      <header className="flex h-11 shrink-0 items-center gap-3 border-b border-border bg-surface pl-2" onMouseDown={dragBarHandler(win)}>
        <button
          type="button"
          title="ギャラリーに戻る"
          onClick={onClose}
          className="inline-flex items-center gap-1.5 rounded-md px-2.5 py-1.5 text-sm text-fg-muted hover:bg-fg/10 hover:text-fg"
        >
          <ArrowLeft className="size-4" aria-hidden="true" />
          ギャラリー
        </button>
        <h1 className="flex-1 text-sm font-semibold text-fg">設定 (Settings)</h1>
        <WindowButtons win={win} />
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto">
        <div className="mx-auto flex max-w-3xl flex-col gap-4 px-6 py-6">
          <Section heading="アプリのテーマ" note="システムはデスクトップの設定に追従します。">
            <Choice label="アプリのテーマ" options={THEMES} value={theme} onChoose={(value) => void chooseTheme(value)} />
          </Section>
          <Section heading="解析I/Oプロファイル" note="CPUとストレージ種別を考慮して、ファイル読み取りの並列度を調整します。">
            <Choice
              label="解析I/Oプロファイル"
              options={PROFILES}
              value={profile}
              onChoose={(value) => void saver.saveFromSettingsPage({ analysis_io_profile: value })}
            />
          </Section>
          <section className="rounded-xl border border-border bg-surface p-5">
            <SwitchRow
              label="起動時のクイックスキャン"
              checked={quickScan}
              onToggle={() => void saver.saveFromSettingsPage({ quick_scan_on_startup: !quickScan })}
            />
          </section>
          <section className="rounded-xl border border-border bg-surface p-5">
            <SwitchRow
              label="GPU ハードウェアアクセラレーション"
              note={
                gpuOn
                  ? 'GPUを活用してウィンドウの描画とスクロールをスムーズに行います。'
                  : 'GPU描画を無効にし、CPUによるソフトウェア描画で動作します。'
              }
              checked={gpuOn}
              onToggle={() => {
                void saver.saveFromSettingsPage({ disable_gpu: gpuOn }).then(() => setRestartNeeded(true));
              }}
            />
            {restartNeeded && <RestartNotice />}
          </section>
          <section className="rounded-xl border border-border bg-surface p-5">
            <SwitchRow
              label="アーカイブをコミックモードで開く"
              checked={comicMode}
              onToggle={() => void saver.saveFromSettingsPage({ archive_default_comic_mode: !comicMode })}
            />
          </section>
          {MAINTENANCE_SECTIONS.map((section) => (
            <MaintenanceBlock key={section.heading} section={section} />
          ))}
        </div>
      </div>
    </div>
  );
}
