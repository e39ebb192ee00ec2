// How the metadata panel writes sizes, times and workflow texts.

const MIB = 1024 * 1024;

/** Bytes as MiB with two decimals: 1,572,864 gives "1.50 MB". */
export function formatFileSize(bytes: number | null | undefined): string {
  const value = typeof bytes === 'number' && Number.isFinite(bytes) ? bytes : 0;
  return `${(value / MIB).toFixed(2)} MB`;
}

// Values below this are Unix seconds, larger ones milliseconds.
const MILLISECOND_THRESHOLD = 10_000_000_000;

const two = (n: number) => String(n).padStart(2, '0');

/** A catalog time as local "YYYY/MM/DD HH:MM:SS"; nothing, zero or a negative value gives "-". */
export function formatTimestamp(value: number | null | undefined): string {
  if (typeof value !== 'number' || !Number.isFinite(value) || value <= 0) return '-';
  const date = new Date(value < MILLISECOND_THRESHOLD ? value * 1000 : value);
  if (Number.isNaN(date.getTime())) return '-';
  const day = `${String(date.getFullYear()).padStart(4, '0')}/${two(date.getMonth() + 1)}/${two(date.getDate())}`;
  return `${day} ${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

/** Width " × " height, when both are known. */
export function formatResolution(width: number | null | undefined, height: number | null | undefined): string | null {
  if (typeof width !== 'number' || typeof height !== 'number' || width <= 0 || height <= 0) return null;
  return `${width} × ${height}`;
}

/** The workflow text re-indented with two spaces when it reads as JSON, else as stored. */
export function formatWorkflow(raw: string): string {
  try {
    return JSON.stringify(JSON.parse(raw), null, 2);
  } catch {
    return raw;
  }
}
