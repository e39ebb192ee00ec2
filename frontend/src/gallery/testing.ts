// Test helpers of the gallery: grid records and catalog packets as the back end writes them, and items.
import type { GalleryItem } from '../media/types';

export interface RecordFields {
  /** 32 hexadecimal digits. */
  id: string;
  aspect?: number;
  time?: number;
  codePoint?: number;
  hasMetadata?: number;
  mediaIndex?: number;
  favorite?: number;
  rating?: number;
}

export function recordBytes(fields: RecordFields): Uint8Array {
  const bytes = new Uint8Array(32);
  const view = new DataView(bytes.buffer);
  for (let b = 0; b < 16; b++) bytes[b] = parseInt(fields.id.slice(2 * b, 2 * b + 2), 16);
  view.setFloat32(16, fields.aspect ?? 1, true);
  view.setUint32(20, fields.time ?? 0, true);
  view.setUint32(24, fields.codePoint ?? 0x61, true);
  const flags =
    ((fields.hasMetadata ?? 0) & 0xff) |
    (((fields.mediaIndex ?? 0) & 0xff) << 8) |
    (((fields.favorite ?? 0) & 0xff) << 16) |
    (((fields.rating ?? 0) & 0xff) << 24);
  view.setUint32(28, flags >>> 0, true);
  return bytes;
}

/** The n-th test id: 32 hexadecimal digits. */
export function hexId(n: number): string {
  return n.toString(16).padStart(32, '0');
}

export interface HeaderFields {
  version?: unknown;
  generation?: number;
  total_count?: unknown;
  offset?: unknown;
  target_index?: number;
  sample_timestamps?: unknown;
  calendar_days?: unknown;
  timeline_marks?: unknown;
  cache_hit?: boolean;
}

/** A catalog packet: header length, the compact JSON header, then the records. */
export function packet(header: HeaderFields, records: Uint8Array[] = []): Uint8Array {
  const full = {
    version: 1,
    generation: 1,
    total_count: records.length,
    offset: 0,
    target_index: 0,
    sample_timestamps: [],
    calendar_days: [],
    timeline_marks: [],
    cache_hit: false,
    lock_wait_ms: 0.0,
    index_build_ms: 0.0,
    ...header,
  };
  const json = new TextEncoder().encode(JSON.stringify(full));
  const out = new Uint8Array(4 + json.length + 32 * records.length);
  new DataView(out.buffer).setUint32(0, json.length, true);
  out.set(json, 4);
  records.forEach((r, i) => out.set(r, 4 + json.length + 32 * i));
  return out;
}

/** A packet of `count` plain records with ids hexId(first) … and the given header fields. */
export function windowPacket(first: number, count: number, header: HeaderFields = {}): Uint8Array {
  const records = Array.from({ length: count }, (_, i) => recordBytes({ id: hexId(first + i), time: 1000 + first + i }));
  return packet({ total_count: count, ...header }, records);
}

/** A full item with details. */
export function fullItem(id: string, extra: Partial<GalleryItem> = {}): GalleryItem {
  return {
    id,
    file_name: `${id}.png`,
    directory: '/media/pics',
    extension: 'png',
    media_type: 'image',
    file_size: 2048,
    created_at: 1_700_000_000,
    modified_at: 1_700_000_000,
    width: 640,
    height: 480,
    has_metadata: 1,
    is_favorite: false,
    rating: 0,
    details_loaded: true,
    ...extra,
  };
}

/** A placeholder as decoded from a record. */
export function placeholder(id: string, extra: Partial<GalleryItem> = {}): GalleryItem {
  return {
    id,
    details_loaded: false,
    file_name: 'a',
    directory: '',
    extension: '',
    file_size: 0,
    media_type: 'image',
    created_at: 1000,
    modified_at: 1000,
    width: 1000,
    height: 1000,
    has_metadata: 0,
    is_favorite: false,
    rating: 0,
    ...extra,
  };
}
