// The progress payloads as the page reads them: phases, percentages and when a payload counts as unchanged.
import { describe, expect, it } from 'vitest';
import { normalizeMetadataProgress, percentOf, sameMetadataProgress, type MetadataScanProgress } from './progress';

describe('normalizeMetadataProgress', () => {
  it.each([
    [0, 'idle'],
    [2, 'basic'],
    [3, 'ai'],
    [1, 'ai'],
    [undefined, 'ai'],
  ])('phase %s becomes %s', (phase, name) => {
    expect(normalizeMetadataProgress({ phase, current: 1, total: 2, is_paused: false, folders: [] }).phase).toBe(name);
  });

  it('names folder phases, where only 2 is the basic pass, and keeps the other keys', () => {
    const payload = {
      phase: 3,
      current: 5,
      total: 9,
      is_paused: true,
      folders: [
        { phase: 2, folder_path: '/m/a', current: 1, total: 4, remaining: 3 },
        { phase: 0, folder_path: '/m/b', current: 0, total: 2, remaining: 2 },
      ],
    };
    expect(normalizeMetadataProgress(payload)).toEqual({
      phase: 'ai',
      current: 5,
      total: 9,
      is_paused: true,
      folders: [
        { phase: 'basic', folder_path: '/m/a', current: 1, total: 4, remaining: 3 },
        { phase: 'ai', folder_path: '/m/b', current: 0, total: 2, remaining: 2 },
      ],
    });
  });
});

describe('percentOf', () => {
  it.each([
    [250, 1000, 25],
    [999, 1000, 99],
    [1, 3, 33],
    [12, 10, 100],
    [-5, 10, 0],
    [0, 0, null],
    [5, -1, null],
  ])('%s of %s is %s', (current, total, percent) => {
    expect(percentOf({ current, total })).toBe(percent);
  });
  it('has none without a payload', () => expect(percentOf(null)).toBeNull());
});

describe('sameMetadataProgress', () => {
  const base: MetadataScanProgress = {
    phase: 'basic',
    current: 250,
    total: 1000,
    is_paused: false,
    folders: [{ phase: 'basic', folder_path: '/m/a', current: 250, total: 1000, remaining: 750 }],
  };
  const folder = base.folders![0];
  it.each<[string, MetadataScanProgress | null, boolean]>([
    ['the same percentage with another count', { ...base, current: 259 }, true],
    ['another percentage', { ...base, current: 260 }, false],
    ['another phase', { ...base, phase: 'ai' }, false],
    ['the pause flag', { ...base, is_paused: true }, false],
    ['a folder count', { ...base, folders: [{ ...folder, current: 251 }] }, false],
    ['a folder remaining', { ...base, folders: [{ ...folder, remaining: 749 }] }, false],
    ['another number of folders', { ...base, folders: [] }, false],
    ['none against one', null, false],
  ])('%s: %s', (_, other, same) => {
    expect(sameMetadataProgress(base, other)).toBe(same);
  });

  it('counts a missing folder list as empty', () => {
    expect(sameMetadataProgress({ ...base, folders: undefined }, { ...base, folders: [] })).toBe(true);
    expect(sameMetadataProgress(null, null)).toBe(true);
  });
});
