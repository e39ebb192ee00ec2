import { describe, expect, it } from 'vitest';
import type { GalleryItem } from '../media/types';
import { batchNamesArchive, pageAfterReopen } from './archiveReopen';

const entry = (name: string, id = `id-${name}`) => ({ id, archive_entry: name }) as GalleryItem;
const list = (...names: string[]) => names.map((name) => entry(name));

describe('pageAfterReopen', () => {
  it.each([
    { name: 'the same entry where it moved to', current: 1, after: list('a', 'x', 'b'), want: 2 },
    { name: 'the first page when the entry is gone', current: 1, after: list('a', 'c'), want: 0 },
    { name: 'the outer cover stays the cover', current: -1, after: list('c'), want: -1 },
    { name: 'the first page for a current page past the list', current: 7, after: list('a', 'b'), want: 0 },
    // Entry names tell pages apart, whatever ids the new listing gives them.
    { name: 'the entry by its name', current: 1, after: [entry('a'), entry('b', 'new-id')], want: 1 },
  ])('$name', ({ current, after, want }) => {
    expect(pageAfterReopen(list('a', 'b', 'c'), current, after)).toBe(want);
  });
});

describe('batchNamesArchive', () => {
  it.each([
    { name: 'the archive created again', created: ['z1'], deleted: [], want: true },
    { name: 'the archive deleted', created: [], deleted: ['z1'], want: true },
    { name: 'other items only', created: ['z2'], deleted: ['z3'], want: false },
  ])('$name', ({ created, deleted, want }) => {
    const batch = { created: created.map((id) => ({ id }) as GalleryItem), deletedIds: deleted };
    expect(batchNamesArchive(batch, 'z1')).toBe(want);
  });
});
