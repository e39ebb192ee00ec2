// The title bar's indicator of folder registration and background analysis, with the pause switch.
import { Pause } from 'lucide-react';
import type { MetadataScanProgress, ScanProgress } from './progress';
import { pillView } from './pillView';

export const SWITCH_LABEL = 'バックグラウンド解析の実行';

interface Props {
  scanProgress: ScanProgress | null;
  metadataScanProgress: MetadataScanProgress | null;
  paused: boolean;
  pauseBusy: boolean;
  pauseReady: boolean;
  error: string;
  hasPendingAnalysis: boolean;
  registering: boolean;
  onToggleMetadataScanPause: () => void;
}

export function AnalysisStatusPill(props: Props) {
  const { paused, pauseBusy, pauseReady, error, onToggleMetadataScanPause } = props;
  const view = pillView(props);
  if (!view) return null;
  const running = !paused;
  return (
    <div className="flex shrink-0 items-center gap-1.5 px-1 text-[11px] text-accent tabular-nums" data-analysis-pill="">
      {view.showPausedIcon && <Pause className="size-3" aria-label="一時停止中" role="img" />}
      <span data-pill-text="">
        {view.label}
        {view.suffix}
      </span>
      {view.showSwitch && (
        <button
          type="button"
          role="switch"
          aria-checked={running}
          aria-label={SWITCH_LABEL}
          title={SWITCH_LABEL}
          disabled={pauseBusy || (!pauseReady && error === '')}
          onClick={onToggleMetadataScanPause}
          onMouseDown={(event) => event.stopPropagation()}
          className={`relative inline-flex h-[18px] w-8 shrink-0 items-center rounded-full border transition-colors disabled:opacity-50 ${
            running ? 'border-accent bg-accent/20' : 'border-border bg-bg'
          }`}
        >
          <span
            className={`absolute left-[3px] inline-block size-2.5 rounded-full transition-transform ${
              running ? 'translate-x-[14px] bg-accent' : 'translate-x-0 bg-border'
            }`}
          />
        </button>
      )}
      {error !== '' && (
        <span role="alert" aria-label={error} title={error} className="font-bold text-amber-500">
          !
        </span>
      )}
    </div>
  );
}
