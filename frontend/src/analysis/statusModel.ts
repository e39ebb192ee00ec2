// The background analysis's status as the page shows it: the latest progress events, published at most once
// a second, the pause flag and its toggle.
import { Listeners } from '../common/listeners';
import type { AnalysisClient } from './client';
import { sameMetadataProgress, sameScanProgress, type MetadataScanProgress, type ScanProgress } from './progress';

export const STATUS_TICK_MS = 1000;
/** How long a finished scan stays on screen before the tick forgets it. */
export const SCAN_CLEAR_DELAY_MS = 1200;
export const STATUS_READ_FAILED = '解析状態を取得できません';
export const TOGGLE_FAILED = '切り替えに失敗しました。再試行してください';

export interface AnalysisStatus {
  scanProgress: ScanProgress | null;
  metadataScanProgress: MetadataScanProgress | null;
  paused: boolean;
  pauseReady: boolean;
  pauseBusy: boolean;
  error: string;
  hasPendingAnalysis: boolean;
  /** A folder of the sidebar is being added; its end shows on the tick, with the scan's last progress. */
  registering: boolean;
}

export interface StatusCallbacks {
  /** A folder scan reached its end: the gallery loads its items again. */
  onScanComplete: () => void;
  /** The analysis started or stopped. */
  onActivity: (active: boolean) => void;
}

const INITIAL: AnalysisStatus = {
  scanProgress: null,
  metadataScanProgress: null,
  paused: false,
  pauseReady: false,
  pauseBusy: false,
  error: '',
  hasPendingAnalysis: false,
  registering: false,
};

export class AnalysisStatusModel {
  private state = INITIAL;
  private readonly listeners = new Listeners();
  private latestScan: ScanProgress | null = null;
  private latestAnalysis: MetadataScanProgress | null = null;
  private clearAt: number | null = null;
  private lastActive = false;
  private tick: ReturnType<typeof setInterval> | null = null;
  private unsubscribes: (() => void)[] = [];
  private stopped = false;
  private runs = 0;
  private registeringNow = false;

  constructor(
    private readonly client: AnalysisClient,
    private readonly callbacks: StatusCallbacks,
  ) {}

  get = (): AnalysisStatus => this.state;
  subscribe = this.listeners.subscribe;

  /** Starts listening and asks for the pause flag and pending work; outside the shell nothing happens. */
  async start(inShell: () => Promise<boolean>): Promise<void> {
    const run = ++this.runs;
    this.stopped = false;
    if (!(await inShell()) || this.stopped || run !== this.runs) return;
    this.unsubscribes.push(this.client.onScanProgress((progress) => this.scanEvent(progress)));
    this.unsubscribes.push(this.client.onMetadataScanProgress((progress) => this.analysisEvent(progress)));
    this.tick = setInterval(() => this.publish(), STATUS_TICK_MS);
    this.client.getMetadataScanStatus().then(
      (paused) => this.update({ paused, pauseReady: true }),
      () => this.update({ error: STATUS_READ_FAILED }),
    );
    this.client.resumePendingAnalysis().then(
      (hasPendingAnalysis) => this.update({ hasPendingAnalysis }),
      () => {},
    );
  }

  stop(): void {
    this.stopped = true;
    if (this.tick !== null) clearInterval(this.tick);
    this.tick = null;
    for (const unsubscribe of this.unsubscribes.splice(0)) unsubscribe();
  }

  toggle = async (): Promise<void> => {
    if (this.state.pauseBusy) return;
    this.update({ pauseBusy: true });
    try {
      // After a failed status read the first click only reads the state.
      const paused = this.state.pauseReady ? await this.client.toggleMetadataScanPause() : await this.client.getMetadataScanStatus();
      this.update({ paused, pauseReady: true, error: '', pauseBusy: false });
    } catch {
      this.update({ error: TOGGLE_FAILED, pauseBusy: false });
    }
  };

  /**
   * Whether a folder is being added. Its start shows at once; its end waits for the tick, since the scan's
   * last progress, which arrived before the scan answered, shows only then: ended at once, the pill would
   * be blank between the two.
   */
  setRegistering = (active: boolean): void => {
    this.registeringNow = active;
    if (active && !this.state.registering) this.update({ registering: true });
  };

  private scanEvent(progress: ScanProgress): void {
    const hadClearTime = this.clearAt !== null;
    this.latestScan = progress;
    this.clearAt = progress.current >= progress.total ? Date.now() + SCAN_CLEAR_DELAY_MS : null;
    if (this.clearAt !== null && !hadClearTime) this.callbacks.onScanComplete();
  }

  private analysisEvent(progress: MetadataScanProgress): void {
    const active = progress.phase !== 'idle';
    if (!active && this.state.hasPendingAnalysis) this.update({ hasPendingAnalysis: false });
    if (active !== this.lastActive) this.callbacks.onActivity(active);
    this.lastActive = active;
    this.latestAnalysis = active ? progress : null;
  }

  private publish(): void {
    if (this.clearAt !== null && Date.now() >= this.clearAt) {
      this.latestScan = null;
      this.clearAt = null;
    }
    const patch: Partial<AnalysisStatus> = {};
    if (!sameScanProgress(this.latestScan, this.state.scanProgress)) patch.scanProgress = this.latestScan;
    if (!sameMetadataProgress(this.latestAnalysis, this.state.metadataScanProgress)) patch.metadataScanProgress = this.latestAnalysis;
    if (this.registeringNow !== this.state.registering) patch.registering = this.registeringNow;
    if (Object.keys(patch).length > 0) this.update(patch);
  }

  private update(patch: Partial<AnalysisStatus>): void {
    if (this.stopped && !('pauseBusy' in patch)) return;
    this.state = { ...this.state, ...patch };
    this.listeners.emit();
  }
}
