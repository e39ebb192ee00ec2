// Reading a text item for the viewer: archive entries through their archive, other items by id. Any
// failure reads as an empty text.
import type { InvokeFn } from '../media/types';

export async function readTextContent(invoke: InvokeFn, id: string, archiveId?: string | null, entryName?: string | null): Promise<string> {
  try {
    const text =
      archiveId && entryName ? await invoke('read_archive_text_by_id', { archiveId, entryName }) : await invoke('read_item_text', { id });
    return typeof text === 'string' ? text : '';
  } catch {
    return '';
  }
}
