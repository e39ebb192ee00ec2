// The notice for an archive that cannot be opened, carrying the back end's reason.
export const OPEN_FAILED_PREFIX = 'アーカイブを開けませんでした: ';

export function openFailedNotice(reason: unknown): string {
  const text = typeof reason === 'string' ? reason : reason instanceof Error ? reason.message : String(reason);
  return `${OPEN_FAILED_PREFIX}${text}`;
}
