// The window state machine: boot, filter changes, coalesced refreshes, jumps, shifts, overlapping answers
// and local mode, over a scripted `get_catalog_window`.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buildCatalogFilter, type CatalogFilter } from '../media/catalogFilter';
import { fullItem, hexId, windowPacket } from './testing';
import type { GalleryItem } from '../media/types';
import { CatalogWindowClient, REFRESH_DELAY_MS, type CatalogWindowEnv } from './windowClient';

interface Call {
  filter: CatalogFilter;
  targetRatio: number | null;
  anchorId: string | null;
  extraItems: Record<string, unknown>[];
  refresh: boolean;
}

/** A back end whose window answers the test releases; `answer` defaults to 2000 of 5000 records. */
function catalog() {
  const calls: Call[] = [];
  const pending: { resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const invoke = vi.fn((name: string, args?: Record<string, unknown>) => {
    if (name !== 'get_catalog_window') return Promise.reject(`Command ${name} not found`);
    calls.push(args as unknown as Call);
    return new Promise((resolve, reject) => pending.push({ resolve, reject }));
  });
  const answer = async (bytes: Uint8Array = windowPacket(0, 2000, { total_count: 5000 }), which = 0) => {
    pending.splice(which, 1)[0].resolve(bytes.buffer);
    await vi.advanceTimersByTimeAsync(0);
  };
  const fail = async (error: unknown = 'database is locked') => {
    pending.shift()!.reject(error);
    await vi.advanceTimersByTimeAsync(0);
  };
  return { invoke, calls, pending, answer, fail };
}

function client(env: Partial<CatalogWindowEnv> = {}, filter = buildCatalogFilter({ settings: { sort_by: 'date_desc' }, query: '' })) {
  const backend = catalog();
  const windowClient = new CatalogWindowClient({
    invoke: backend.invoke,
    localItems: () => null,
    extraItems: () => [],
    isExcluded: () => false,
    ...env,
  });
  windowClient.setFilter(filter);
  return { ...backend, client: windowClient, state: () => windowClient.getState() };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('boot', () => {
  it('with no folder, no temporary item and no local mode sets an empty window without a request', () => {
    const { client: c, calls, state } = client();
    c.bootReady(0);
    expect(calls).toHaveLength(0);
    expect(state()).toMatchObject({ items: [], totalCatalogCount: 0, isInitialCatalogLoaded: true, isCatalogLoading: false });
  });

  it('with folders asks for the top of the result, refreshed, and counts the first answer as the first load', async () => {
    const { client: c, calls, state, answer } = client();
    c.bootReady(2);
    expect(state()).toMatchObject({ isCatalogLoading: true, isInitialCatalogLoaded: false });
    expect(calls).toEqual([
      {
        filter: {
          only_favorites: false,
          only_with_metadata: false,
          only_without_metadata: false,
          max_dimension: null,
          sort_by: 'date_desc',
          limit: 2000,
          offset: 0,
        },
        targetRatio: null,
        anchorId: null,
        extraItems: [],
        refresh: true,
      },
    ]);
    await answer(
      windowPacket(0, 3, { total_count: 3, sample_timestamps: [1000, 1002], calendar_days: [{ year: 2001, month: 1, day: 1, count: 3 }] }),
    );
    expect(state()).toMatchObject({
      totalCatalogCount: 3,
      windowOffset: 0,
      timelineSamples: [1000, 1002],
      calendarDays: [{ year: 2001, month: 1, day: 1, count: 3 }],
      jumpTarget: { index: 0, id: undefined, viewportY: 0, timestamp: 1 },
      isCatalogLoading: false,
      isInitialCatalogLoaded: true,
    });
    expect(state().items.map((i) => i.id)).toEqual([hexId(0), hexId(1), hexId(2)]);
  });

  it('with temporary items asks even without folders, and gets them back in full', async () => {
    const temp = fullItem(hexId(1), { is_temp: true, file_name: 'tmp.png' });
    const { client: c, calls, state, answer } = client({ extraItems: () => [temp] });
    c.bootReady(0);
    expect(calls[0].extraItems).toEqual([
      {
        id: hexId(1),
        width: 640,
        height: 480,
        media_type: 'image',
        created_at: 1_700_000_000,
        modified_at: 1_700_000_000,
        file_name: 'tmp.png',
        has_metadata: 1,
        is_favorite: false,
        rating: 0,
        file_size: 2048,
      },
    ]);
    await answer(windowPacket(0, 3));
    expect(state().items[1]).toBe(temp);
    expect(state().items[0].details_loaded).toBe(false);
  });
});

describe('filter changes', () => {
  it('wait for the boot, then each changed filter asks anew with refresh and the placeholders’ folder', async () => {
    const { client: c, calls, state, answer } = client();
    const folder = buildCatalogFilter({ settings: { sort_by: 'name_asc', selected_folder: '/media/ア' }, query: ' cat ' });
    c.setFilter(folder);
    expect(calls).toHaveLength(0);
    c.bootReady(1);
    expect(calls[0].filter).toMatchObject({ query: 'cat', folder_path: '/media/ア', sort_by: 'name_asc', offset: 0 });
    await answer(windowPacket(0, 1));
    expect(state().items[0].directory).toBe('/media/ア');
    c.setFilter({ ...folder });
    expect(calls).toHaveLength(1);
    c.setFilter({ ...folder, only_favorites: true });
    expect(calls).toHaveLength(2);
    expect(calls[1].refresh).toBe(true);
  });

  it('drop the items inside folders being cleaned up', async () => {
    const { client: c, state, answer } = client({ isExcluded: (item) => item.id === hexId(1) });
    c.bootReady(1);
    await answer(windowPacket(0, 3));
    expect(state().items.map((i) => i.id)).toEqual([hexId(0), hexId(2)]);
  });
});

describe('answers', () => {
  it('only the latest request’s answer is applied, and loading lasts until it arrives', async () => {
    const { client: c, pending, state, answer } = client();
    c.bootReady(1);
    c.fetchItems();
    expect(pending).toHaveLength(2);
    await answer(windowPacket(500, 1, { total_count: 1 }), 1);
    expect(state()).toMatchObject({ totalCatalogCount: 1, isCatalogLoading: false });
    await answer(windowPacket(900, 5, { total_count: 5 }), 0);
    expect(state().items.map((i) => i.id)).toEqual([hexId(500)]);
  });

  it.each([
    ['a command error', (b: ReturnType<typeof catalog>) => b.fail('no such table: items')],
    ['an undecodable packet', (b: ReturnType<typeof catalog>) => b.answer(new Uint8Array(3))],
  ])('after %s keep the window and the jump target, and end loading', async (_case, failure) => {
    const backend = client();
    backend.client.bootReady(1);
    await backend.answer(windowPacket(0, 4));
    const before = backend.state();
    backend.client.fetchItems();
    await failure(backend);
    expect(backend.state()).toMatchObject({
      items: before.items,
      jumpTarget: before.jumpTarget,
      totalCatalogCount: 4,
      isCatalogLoading: false,
    });
  });
});

describe('scheduleCatalogRefresh', () => {
  it('turns ten requests within 100 ms into one call 750 ms after the first, kept where the view stands', async () => {
    const { client: c, calls, answer } = client();
    c.bootReady(1);
    await answer();
    c.setCurrentAnchor({ id: hexId(40), viewportY: 33 });
    for (let n = 0; n < 10; n++) {
      c.scheduleCatalogRefresh();
      await vi.advanceTimersByTimeAsync(10);
    }
    await vi.advanceTimersByTimeAsync(REFRESH_DELAY_MS - 100 - 1);
    expect(calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toHaveLength(2);
    expect(calls[1]).toMatchObject({ anchorId: hexId(40), refresh: true, filter: { offset: 0 } });
    await answer(windowPacket(0, 2000, { total_count: 5000, target_index: 40 }));
    await vi.advanceTimersByTimeAsync(REFRESH_DELAY_MS * 3);
    expect(calls).toHaveLength(2);
  });

  it('waits in 750 ms steps while a request is in flight', async () => {
    const { client: c, calls, answer } = client();
    c.bootReady(1);
    c.scheduleCatalogRefresh();
    await vi.advanceTimersByTimeAsync(REFRESH_DELAY_MS * 2);
    expect(calls).toHaveLength(1);
    await answer();
    await vi.advanceTimersByTimeAsync(REFRESH_DELAY_MS - 1);
    expect(calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toHaveLength(2);
  });
});

describe('jumps and shifts', () => {
  async function windowed(total = 5000) {
    const backend = client();
    backend.client.bootReady(1);
    await backend.answer(windowPacket(0, Math.min(total, 2000), { total_count: total }));
    return backend;
  }

  it('a jump asks for the clamped ratio from the top, without refresh, and centres its target', async () => {
    const { client: c, calls, state, answer } = await windowed();
    c.handleJumpToRatio(1.7);
    expect(calls[1]).toMatchObject({ targetRatio: 1, anchorId: null, refresh: false, filter: { offset: 0 } });
    await answer(windowPacket(3000, 2000, { total_count: 5000, offset: 3000, target_index: 1999 }));
    expect(state()).toMatchObject({ windowOffset: 3000, jumpTarget: { index: 1999, id: undefined, viewportY: undefined, timestamp: 2 } });
    c.handleJumpToRatio(-1);
    expect(calls[2].targetRatio).toBe(0);
  });

  it('a shift centres on the anchor from the current offset and keeps its place on screen', async () => {
    const { client: c, calls, state, answer } = await windowed();
    c.setCurrentAnchor({ id: hexId(1700), viewportY: -12 });
    c.handleShiftWindow('next');
    expect(calls[1]).toMatchObject({ anchorId: hexId(1700), targetRatio: null, refresh: false, filter: { offset: 0 } });
    // Refused while that request is in flight.
    c.handleShiftWindow('next');
    expect(calls).toHaveLength(2);
    await answer(windowPacket(700, 2000, { total_count: 5000, offset: 700, target_index: 1000 }));
    expect(state().jumpTarget).toEqual({ index: 1000, id: hexId(1700), viewportY: -12, timestamp: 2 });
    c.handleShiftWindow('prev', { id: hexId(800), viewportY: 5 });
    expect(calls[2]).toMatchObject({ anchorId: hexId(800), filter: { offset: 700 } });
  });

  it.each([2000, 12])('with %i results nothing jumps or shifts', async (total) => {
    const { client: c, calls } = await windowed(total);
    c.setCurrentAnchor({ id: hexId(3), viewportY: 0 });
    c.handleJumpToRatio(0.5);
    c.handleShiftWindow('next');
    expect(calls).toHaveLength(1);
  });

  it('a pending anchor is used once by the next fetch', async () => {
    const { client: c, calls, answer } = await windowed();
    c.setPendingAnchor({ id: hexId(9), viewportY: 100 });
    c.fetchItems();
    await answer();
    c.fetchItems();
    expect([calls[1].anchorId, calls[2].anchorId]).toEqual([hexId(9), null]);
  });
});

describe('local mode', () => {
  it('shows the local items within 16 ms, without a request, keeping the pending anchor', async () => {
    let local: GalleryItem[] | null = [fullItem('b'), fullItem('a')];
    const { client: c, calls, state } = client({ localItems: () => local });
    c.bootReady(0);
    c.setPendingAnchor({ id: 'a', viewportY: 40 });
    c.fetchItems();
    await vi.advanceTimersByTimeAsync(15);
    expect(state().isInitialCatalogLoaded).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toHaveLength(0);
    expect(state()).toMatchObject({
      totalCatalogCount: 2,
      windowOffset: 0,
      timelineSamples: [],
      timelineMarks: [],
      calendarDays: undefined,
      jumpTarget: { index: 0, id: 'a', viewportY: 40 },
      isInitialCatalogLoaded: true,
    });
    expect(state().items.map((i) => i.id)).toEqual(['b', 'a']);
    c.handleJumpToRatio(0.5);
    c.handleShiftWindow('next', { id: 'a', viewportY: 0 });
    local = null;
    c.fetchItems();
    expect(calls).toHaveLength(1);
  });

  it('keeps the local items when a catalog answer asked for before them arrives later', async () => {
    let local: GalleryItem[] | null = null;
    const { client: c, calls, answer, state } = client({ localItems: () => local });
    c.bootReady(1);
    expect(calls).toHaveLength(1);
    local = [fullItem('t1'), fullItem('t2')];
    c.fetchItems();
    await vi.advanceTimersByTimeAsync(16);
    await answer();
    expect(state().items.map((i) => i.id)).toEqual(['t1', 't2']);
    expect(state()).toMatchObject({ totalCatalogCount: 2, isCatalogLoading: false, jumpTarget: null });
  });
});
