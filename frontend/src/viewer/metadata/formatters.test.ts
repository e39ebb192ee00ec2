// The panel's writing of sizes, times, resolutions and workflow texts.
import { describe, expect, it } from 'vitest';
import { formatFileSize, formatResolution, formatTimestamp, formatWorkflow } from './formatters';

describe('formatFileSize', () => {
  it.each([
    [1_572_864, '1.50 MB'],
    [0, '0.00 MB'],
    [null, '0.00 MB'],
    [5_000, '0.00 MB'],
    [10_485_760_000, '10000.00 MB'],
  ])('%j bytes as %j', (bytes, text) => expect(formatFileSize(bytes)).toBe(text));
});

describe('formatTimestamp', () => {
  // Local time: the test computes the expected text from the same instant.
  const local = (ms: number) => {
    const d = new Date(ms);
    const p = (n: number) => String(n).padStart(2, '0');
    return `${d.getFullYear()}/${p(d.getMonth() + 1)}/${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
  };

  it.each([
    ['seconds', 1_700_000_000, local(1_700_000_000_000)],
    ['milliseconds', 1_700_000_000_123, local(1_700_000_000_123)],
    ['the last value read as seconds', 9_999_999_999, local(9_999_999_999_000)],
    ['the first value read as milliseconds', 10_000_000_000, local(10_000_000_000)],
    ['zero', 0, '-'],
    ['a negative time', -5, '-'],
    ['none', null, '-'],
  ])('%s', (_case, value, text) => expect(formatTimestamp(value)).toBe(text));

  it('pads every field to two digits', () => {
    expect(formatTimestamp(new Date(2024, 0, 2, 3, 4, 5).getTime())).toBe('2024/01/02 03:04:05');
  });
});

describe('formatResolution', () => {
  it.each([
    [1024, 768, '1024 × 768'],
    [1024, null, null],
    [null, null, null],
  ])('%j × %j', (w, h, text) => expect(formatResolution(w, h)).toBe(text));
});

describe('formatWorkflow', () => {
  it('re-indents JSON with two spaces and leaves other text as stored', () => {
    expect(formatWorkflow('{"nodes":[{"id":1}]}')).toBe('{\n  "nodes": [\n    {\n      "id": 1\n    }\n  ]\n}');
    expect(formatWorkflow('{"nodes": [ broken')).toBe('{"nodes": [ broken');
  });
});
