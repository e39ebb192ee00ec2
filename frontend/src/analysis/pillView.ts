// What the title bar's analysis pill shows: the label, its suffix and whether the switch is offered.
import { percentOf, type MetadataScanProgress, type ScanProgress } from './progress';

export interface PillInput {
  scanProgress: ScanProgress | null;
  metadataScanProgress: MetadataScanProgress | null;
  paused: boolean;
  hasPendingAnalysis: boolean;
  /** A folder of the sidebar is being added. */
  registering: boolean;
}

export interface PillView {
  label: string;
  /** What follows the label: " 25%", "…" or nothing. */
  suffix: string;
  showSwitch: boolean;
  /** The pause sign before the label. */
  showPausedIcon: boolean;
}

/** Null when there is nothing to show. */
export function pillView({ scanProgress, metadataScanProgress, paused, hasPendingAnalysis, registering }: PillInput): PillView | null {
  const progress = scanProgress ?? metadataScanProgress;
  const percent = percentOf(progress);
  let label: string;
  if (scanProgress || registering) label = '登録中';
  else if (metadataScanProgress) label = metadataScanProgress.phase === 'basic' ? '分類中' : '解析中';
  else if (paused) label = '一時停止';
  else label = '開始待ち';
  const showSwitch = hasPendingAnalysis || (metadataScanProgress !== null && metadataScanProgress.phase !== 'idle');
  if (!progress && !registering && !showSwitch) return null;
  let suffix: string;
  // While a folder registers before its scan reports, the analysis's percentage would mislead.
  if (percent !== null && (!registering || scanProgress)) suffix = ` ${percent}%`;
  else if (label === '一時停止' || label === '開始待ち') suffix = '';
  else suffix = '…';
  return { label, suffix, showSwitch, showPausedIcon: paused && showSwitch };
}
