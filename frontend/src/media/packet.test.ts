// The catalog packet: its four error texts, and records turned into placeholders.
import { describe, expect, it } from 'vitest';
import {
  decodeCatalogPacket,
  decodeCatalogRecords,
  INVALID_CATALOG_HEADER,
  INVALID_PACKET_LENGTH,
  INVALID_WINDOW_BOUNDS,
  MISSING_CATALOG_HEADER,
} from './packet';
import { hexId, packet, recordBytes, windowPacket } from '../gallery/testing';

function withHeaderLength(length: number, total: number): Uint8Array {
  const bytes = new Uint8Array(total);
  new DataView(bytes.buffer).setUint32(0, length, true);
  return bytes;
}

describe('decodeCatalogPacket refuses', () => {
  it.each([
    ['a packet of 3 bytes', new Uint8Array(3), MISSING_CATALOG_HEADER],
    ['an empty answer', null, MISSING_CATALOG_HEADER],
    ['a header length of 100 in 90 bytes', withHeaderLength(100, 90), INVALID_PACKET_LENGTH],
    [
      'records that are not whole',
      (() => {
        const p = packet({ total_count: 1 }, [recordBytes({ id: hexId(1) })]);
        return p.subarray(0, p.length - 1);
      })(),
      INVALID_PACKET_LENGTH,
    ],
    [
      'a header that is not JSON',
      (() => {
        const p = withHeaderLength(3, 7);
        p.set([0x7b, 0x7b, 0x7d], 4);
        return p;
      })(),
      INVALID_CATALOG_HEADER,
    ],
    ['version 2', packet({ version: 2 }), INVALID_CATALOG_HEADER],
    ['an offset beyond the total', packet({ offset: 5, total_count: 4 }), INVALID_CATALOG_HEADER],
    ['a fractional total', packet({ total_count: 1.5 }), INVALID_CATALOG_HEADER],
    ['a total beyond safe integers', packet({ total_count: 2 ** 53 }), INVALID_CATALOG_HEADER],
    ['samples that are no list', packet({ sample_timestamps: {} }), INVALID_CATALOG_HEADER],
    ['missing marks', packet({ timeline_marks: null }), INVALID_CATALOG_HEADER],
    ['2,001 records', windowPacket(0, 2001, { total_count: 5000 }), INVALID_WINDOW_BOUNDS],
    ['offset 9990 with 20 records of 10,000', windowPacket(0, 20, { offset: 9990, total_count: 10_000 }), INVALID_WINDOW_BOUNDS],
  ])('%s', (_case, bytes, error) => {
    expect(() => decodeCatalogPacket(bytes, '')).toThrow(new Error(error));
  });
});

describe('decodeCatalogPacket reads', () => {
  it('the header and 2000 records, from any form of the bytes', () => {
    const bytes = windowPacket(7, 2000, {
      total_count: 10_000,
      offset: 8000,
      target_index: 12,
      generation: 3,
      sample_timestamps: [5, 6],
      calendar_days: [{ year: 2024, month: 2, day: 29, count: 4 }],
      timeline_marks: [{ timestamp: 5, index: 0 }],
      cache_hit: true,
    });
    for (const form of [bytes.buffer, bytes, Array.from(bytes), { buffer: bytes.buffer }]) {
      const decoded = decodeCatalogPacket(form, '/media/pics');
      expect(decoded).toMatchObject({
        generation: 3,
        total_count: 10_000,
        offset: 8000,
        target_index: 12,
        cache_hit: true,
        sample_timestamps: [5, 6],
        calendar_days: [{ year: 2024, month: 2, day: 29, count: 4 }],
        timeline_marks: [{ timestamp: 5, index: 0 }],
      });
      expect(decoded.items).toHaveLength(2000);
      expect(decoded.items[1999].id).toBe(hexId(2006));
      expect(decoded.items[0].directory).toBe('/media/pics');
    }
  });

  it('a byte view that starts inside a larger buffer', () => {
    const bytes = windowPacket(1, 2);
    const larger = new Uint8Array(bytes.length + 8);
    larger.set(bytes, 8);
    expect(decodeCatalogPacket(larger.subarray(8), '').items.map((i) => i.id)).toEqual([hexId(1), hexId(2)]);
  });

  it('an empty window at the end of the result', () => {
    expect(decodeCatalogPacket(packet({ total_count: 40, offset: 40 }), '')).toMatchObject({ total_count: 40, offset: 40, items: [] });
  });
});

describe('placeholders', () => {
  const decode = (fields: Parameters<typeof recordBytes>[0]) =>
    decodeCatalogPacket(packet({ total_count: 1 }, [recordBytes(fields)]), '').items[0];

  it('carry the record’s id, time, initial and flags', () => {
    const id = '0123456789abcdef0123456789abcdef';
    expect(
      decode({ id, aspect: 1.5, time: 1_700_000_000, codePoint: 0x5199, hasMetadata: 3, mediaIndex: 1, favorite: 1, rating: 4 }),
    ).toEqual({
      id,
      details_loaded: false,
      file_name: '写',
      directory: '',
      extension: '',
      file_size: 0,
      media_type: 'video',
      created_at: 1_700_000_000,
      modified_at: 1_700_000_000,
      width: 1500,
      height: 1000,
      has_metadata: 3,
      is_favorite: true,
      rating: 4,
    });
  });

  it.each([
    [0.5, 1000, 2000],
    [2.0, 2000, 1000],
    [1.778, 1778, 1000],
    [0, 1000, 1000],
    [NaN, 1000, 1000],
    [-2, 1000, 1000],
    [Infinity, 1000, 1000],
  ])('aspect %f gives %i × %i', (aspect, width, height) => {
    expect(decode({ id: hexId(1), aspect })).toMatchObject({ width, height });
  });

  it.each([
    [0, '#'],
    [0x1f600, '😀'],
    [0x110000, '\ufffd'],
  ])('code point %i is the name %s', (codePoint, name) => {
    expect(decode({ id: hexId(1), codePoint }).file_name).toBe(name);
  });

  it.each([
    [0, 'image'],
    [2, 'audio'],
    [3, 'text'],
    [4, 'archive'],
    [5, 'other'],
    [6, 'image'],
    [255, 'image'],
  ])('media index %i is %s', (mediaIndex, type) => {
    expect(decode({ id: hexId(1), mediaIndex }).media_type).toBe(type);
  });

  it('count as favourites only with the byte 1', () => {
    expect(decode({ id: hexId(1), favorite: 2 }).is_favorite).toBe(false);
  });
});

describe('decodeCatalogRecords', () => {
  it('decodes whole records and drops a partial one', () => {
    const bytes = new Uint8Array(32 * 2 + 5);
    bytes.set(recordBytes({ id: hexId(10) }), 0);
    bytes.set(recordBytes({ id: hexId(11) }), 32);
    expect(decodeCatalogRecords(bytes, '/d').map((i) => [i.id, i.directory])).toEqual([
      [hexId(10), '/d'],
      [hexId(11), '/d'],
    ]);
  });
});
