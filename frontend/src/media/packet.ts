// Decoding of the catalog packet of `get_catalog_window`: a JSON header and the window's 32-byte grid
// records, turned into placeholder items.
import type { CalendarDay, GalleryItem, TimelineMark } from './types';

export const MISSING_CATALOG_HEADER = 'Missing catalog header';
export const INVALID_PACKET_LENGTH = 'Invalid catalog packet length';
export const INVALID_CATALOG_HEADER = 'Invalid catalog header';
export const INVALID_WINDOW_BOUNDS = 'Invalid catalog window bounds';

export const RECORD_SIZE = 32;
export const MAX_WINDOW_RECORDS = 2000;

const MEDIA_BY_INDEX = ['image', 'video', 'audio', 'text', 'archive', 'other'];

export class CatalogPacketError extends Error {}

export interface CatalogPacket {
  generation: number;
  total_count: number;
  offset: number;
  target_index: number;
  sample_timestamps: number[];
  calendar_days: CalendarDay[];
  timeline_marks: TimelineMark[];
  cache_hit: boolean;
  items: GalleryItem[];
}

const HEX = Array.from({ length: 256 }, (_, b) => b.toString(16).padStart(2, '0'));

function isArrayBuffer(value: unknown): value is ArrayBuffer {
  // Answers of fetch may come from another realm, where instanceof fails.
  return value instanceof ArrayBuffer || Object.prototype.toString.call(value) === '[object ArrayBuffer]';
}

/** The bytes of an answer in any of the forms a binary result can take; anything else is empty. */
export function packetBytes(data: unknown): Uint8Array {
  if (isArrayBuffer(data)) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (Array.isArray(data)) return Uint8Array.from(data as number[]);
  if (typeof data === 'object' && data !== null && isArrayBuffer((data as { buffer?: unknown }).buffer)) {
    return new Uint8Array((data as { buffer: ArrayBuffer }).buffer);
  }
  return new Uint8Array(0);
}

function nameOf(codePoint: number): string {
  if (codePoint === 0) return '#';
  return codePoint <= 0x10ffff ? String.fromCodePoint(codePoint) : '\ufffd';
}

/** Sizes that reproduce the record's aspect; an aspect the back end cannot send counts as square. */
function syntheticSize(aspect: number): [number, number] {
  const a = Number.isFinite(aspect) && aspect > 0 ? aspect : 1;
  return a >= 1 ? [Math.round(1000 * a), 1000] : [1000, Math.round(1000 / a)];
}

function decodeRecords(bytes: Uint8Array, start: number, count: number, directory: string): GalleryItem[] {
  const view = new DataView(bytes.buffer, bytes.byteOffset + start, count * RECORD_SIZE);
  const items: GalleryItem[] = new Array(count);
  for (let r = 0; r < count; r++) {
    const at = r * RECORD_SIZE;
    let id = '';
    for (let b = 0; b < 16; b++) id += HEX[view.getUint8(at + b)];
    const [width, height] = syntheticSize(view.getFloat32(at + 16, true));
    const time = view.getUint32(at + 20, true);
    const flags = view.getUint32(at + 28, true);
    items[r] = {
      id,
      details_loaded: false,
      file_name: nameOf(view.getUint32(at + 24, true)),
      directory,
      extension: '',
      file_size: 0,
      media_type: MEDIA_BY_INDEX[(flags >>> 8) & 0xff] ?? 'image',
      created_at: time,
      modified_at: time,
      width,
      height,
      has_metadata: flags & 0xff,
      is_favorite: ((flags >>> 16) & 0xff) === 1,
      rating: flags >>> 24,
    };
  }
  return items;
}

/** Placeholders of a plain record array (the answer of `get_grid_binary`); a trailing partial record is dropped. */
export function decodeCatalogRecords(data: unknown, directory: string): GalleryItem[] {
  const bytes = packetBytes(data);
  return decodeRecords(bytes, 0, Math.floor(bytes.length / RECORD_SIZE), directory);
}

function isSafeCount(value: unknown): value is number {
  return Number.isSafeInteger(value) && (value as number) >= 0;
}

function readHeader(bytes: Uint8Array, length: number): Record<string, unknown> {
  let header: unknown;
  try {
    header = JSON.parse(new TextDecoder('utf-8').decode(bytes.subarray(4, 4 + length)));
  } catch {
    throw new CatalogPacketError(INVALID_CATALOG_HEADER);
  }
  const h = (typeof header === 'object' && header !== null ? header : {}) as Record<string, unknown>;
  const valid =
    h.version === 1 &&
    isSafeCount(h.total_count) &&
    isSafeCount(h.offset) &&
    h.offset <= h.total_count &&
    Array.isArray(h.calendar_days) &&
    Array.isArray(h.sample_timestamps) &&
    Array.isArray(h.timeline_marks);
  if (!valid) throw new CatalogPacketError(INVALID_CATALOG_HEADER);
  return h;
}

/** The header's fields and the window's placeholders; throws a `CatalogPacketError` with one of the four texts. */
export function decodeCatalogPacket(data: unknown, directory: string): CatalogPacket {
  const bytes = packetBytes(data);
  if (bytes.length < 4) throw new CatalogPacketError(MISSING_CATALOG_HEADER);
  const headerLength = new DataView(bytes.buffer, bytes.byteOffset, 4).getUint32(0, true);
  const recordBytes = bytes.length - 4 - headerLength;
  if (recordBytes < 0 || recordBytes % RECORD_SIZE !== 0) throw new CatalogPacketError(INVALID_PACKET_LENGTH);
  const header = readHeader(bytes, headerLength);
  const count = recordBytes / RECORD_SIZE;
  const total = header.total_count as number;
  const offset = header.offset as number;
  if (count > MAX_WINDOW_RECORDS || offset + count > total) throw new CatalogPacketError(INVALID_WINDOW_BOUNDS);
  return {
    generation: Number(header.generation ?? 0),
    total_count: total,
    offset,
    target_index: isSafeCount(header.target_index) ? header.target_index : 0,
    sample_timestamps: header.sample_timestamps as number[],
    calendar_days: header.calendar_days as CalendarDay[],
    timeline_marks: header.timeline_marks as TimelineMark[],
    cache_hit: header.cache_hit === true,
    items: decodeRecords(bytes, 4 + headerLength, count, directory),
  };
}
