// The analysis progress as the page holds it: phases as words, the percentage, and when two payloads differ
// enough to be shown again.

export type PhaseName = 'idle' | 'basic' | 'ai';

export interface ScanProgress {
  current: number;
  total: number;
  current_file: string;
}

export interface FolderProgress {
  phase: Exclude<PhaseName, 'idle'>;
  folder_path: string;
  current: number;
  total: number;
  remaining: number;
}

export interface MetadataScanProgress {
  phase: PhaseName;
  current: number;
  total: number;
  is_paused: boolean;
  folders?: FolderProgress[];
}

function num(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

function record(value: unknown): Record<string, unknown> {
  return typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : {};
}

/** The back end sends phases as numbers: 0 idle, 2 the basic pass, anything else the AI pass. */
export function phaseName(phase: unknown): PhaseName {
  if (phase === 0) return 'idle';
  return phase === 2 ? 'basic' : 'ai';
}

export function normalizeMetadataProgress(payload: unknown): MetadataScanProgress {
  const p = record(payload);
  const folders = Array.isArray(p.folders)
    ? p.folders.map((entry): FolderProgress => {
        const f = record(entry);
        return {
          ...f,
          phase: f.phase === 2 ? 'basic' : 'ai',
          folder_path: typeof f.folder_path === 'string' ? f.folder_path : '',
          current: num(f.current),
          total: num(f.total),
          remaining: num(f.remaining),
        };
      })
    : undefined;
  return { ...p, phase: phaseName(p.phase), current: num(p.current), total: num(p.total), is_paused: p.is_paused === true, folders };
}

export function normalizeScanProgress(payload: unknown): ScanProgress {
  const p = record(payload);
  return { current: num(p.current), total: num(p.total), current_file: typeof p.current_file === 'string' ? p.current_file : '' };
}

/** floor(current × 100 / total) within 0..100; none without a total. */
export function percentOf(progress: { current: number; total: number } | null | undefined): number | null {
  if (!progress || !(progress.total > 0)) return null;
  return Math.min(100, Math.max(0, Math.floor((progress.current * 100) / progress.total)));
}

/** Whether the screen would show the same thing for both payloads. */
export function sameMetadataProgress(a: MetadataScanProgress | null, b: MetadataScanProgress | null): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  if (a.phase !== b.phase || a.is_paused !== b.is_paused || percentOf(a) !== percentOf(b)) return false;
  const fa = a.folders ?? [];
  const fb = b.folders ?? [];
  if (fa.length !== fb.length) return false;
  return fa.every((f, i) => {
    const g = fb[i];
    return (
      f.folder_path === g.folder_path &&
      f.phase === g.phase &&
      f.current === g.current &&
      f.total === g.total &&
      f.remaining === g.remaining
    );
  });
}

/** Scan progress is shown by its percentage alone; a new file name is not worth a render. */
export function sameScanProgress(a: ScanProgress | null, b: ScanProgress | null): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  return percentOf(a) === percentOf(b);
}
