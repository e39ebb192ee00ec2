// The tiles' load guards (cover queue, play queue, retries with their timers) and what a tile shows.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { COVER_SAFETY_MS, CoverLoadQueue, imageRetryScheduler, videoRetryScheduler, VideoPlayQueue } from './loadQueues';
import { buildMediaUrlWithRetry } from '../media/mediaUrls';
import { fullItem, placeholder } from './testing';
import { archiveBadgeTitle, archiveCardLabel, dragIds, footerDetails, progressBadge, tileKind } from './tileModel';
import type { GalleryItem } from '../media/types';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('CoverLoadQueue', () => {
  it('loads one cover at a time, the next 10 ms after the active one is done', () => {
    const queue = new CoverLoadQueue();
    const loads: string[] = [];
    for (const id of ['a', 'b', 'c']) queue.enqueue(id, () => loads.push(id));
    expect(loads).toEqual(['a']);
    queue.notifyDone('b');
    queue.notifyDone('a');
    vi.advanceTimersByTime(9);
    expect(loads).toEqual(['a']);
    vi.advanceTimersByTime(1);
    expect(loads).toEqual(['a', 'b']);
  });

  it('replaces the load of a queued id in its place, and cancels queued and active entries', () => {
    const queue = new CoverLoadQueue();
    const loads: string[] = [];
    queue.enqueue('a', () => loads.push('a'));
    queue.enqueue('b', () => loads.push('b1'));
    const cancelC = queue.enqueue('c', () => loads.push('c'));
    queue.enqueue('d', () => loads.push('d'));
    queue.enqueue('b', () => loads.push('b2'));
    cancelC();
    queue.cancel('a');
    expect(loads).toEqual(['a', 'b2']);
    queue.notifyDone('b');
    vi.advanceTimersByTime(10);
    expect(loads).toEqual(['a', 'b2', 'd']);
  });

  it('moves on after 2500 ms when a load never reports, and after a load that throws', () => {
    const queue = new CoverLoadQueue();
    const loads: string[] = [];
    queue.enqueue('stuck', () => loads.push('stuck'));
    queue.enqueue('throws', () => {
      loads.push('throws');
      throw new Error('no element');
    });
    queue.enqueue('last', () => loads.push('last'));
    vi.advanceTimersByTime(COVER_SAFETY_MS - 1);
    expect(loads).toEqual(['stuck']);
    vi.advanceTimersByTime(1);
    expect(loads).toEqual(['stuck', 'throws']);
    vi.advanceTimersByTime(10);
    expect(loads).toEqual(['stuck', 'throws', 'last']);
  });

  it('clears everything', () => {
    const queue = new CoverLoadQueue();
    const loads: string[] = [];
    queue.enqueue('a', () => loads.push('a'));
    queue.enqueue('b', () => loads.push('b'));
    queue.clear();
    queue.enqueue('c', () => loads.push('c'));
    vi.advanceTimersByTime(COVER_SAFETY_MS * 2);
    expect(loads).toEqual(['a', 'c']);
  });
});

describe('VideoPlayQueue', () => {
  it('plays queued videos one after another, 60 ms apart, ignoring refused plays', async () => {
    const queue = new VideoPlayQueue();
    const plays: [string, number][] = [];
    const start = Date.now();
    const play =
      (id: string, fails = false) =>
      async () => {
        plays.push([id, Date.now() - start]);
        if (fails) throw new DOMException('not allowed', 'NotAllowedError');
      };
    queue.requestPlay('a', play('a', true));
    queue.requestPlay('b', play('b'));
    queue.requestPlay('c', play('c'));
    queue.requestPlay('b', play('b2'));
    queue.cancel('c');
    await vi.advanceTimersByTimeAsync(500);
    expect(plays).toEqual([
      ['a', 0],
      ['b2', 60],
    ]);
  });

  it('plays a hovered video at once and takes it out of the queue', async () => {
    const queue = new VideoPlayQueue();
    const plays: string[] = [];
    queue.requestPlay('a', () => void plays.push('a'));
    queue.requestPlay('b', () => void plays.push('b-queued'));
    queue.requestPlay('b', () => void plays.push('b-hover'), true);
    await vi.advanceTimersByTimeAsync(500);
    expect(plays).toEqual(['a', 'b-hover']);
  });
});

describe('retries', () => {
  it('a picture that fails three times asks with retry 1 after 350 ms, retry 2 after 700 ms, then gives up', () => {
    const item = fullItem('ab', { modified_at: 0 });
    const urls = [buildMediaUrlWithRetry(item, 0)];
    const retries = imageRetryScheduler();
    const fail = () => retries.retry((attempt) => urls.push(buildMediaUrlWithRetry(item, attempt)));
    expect(fail()).toBe('scheduled');
    expect(fail()).toBe('pending');
    vi.advanceTimersByTime(349);
    expect(urls).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(fail()).toBe('scheduled');
    vi.advanceTimersByTime(700);
    expect(fail()).toBe('exhausted');
    expect(urls).toEqual([
      'http://lor-asset.localhost/?id=ab',
      'http://lor-asset.localhost/?id=ab&retry=1',
      'http://lor-asset.localhost/?id=ab&retry=2',
    ]);
  });

  it('a video retries four times, 3000 ms apart', () => {
    const retries = videoRetryScheduler();
    const attempts: number[] = [];
    for (let n = 0; n < 4; n++) {
      expect(retries.retry((a) => attempts.push(a))).toBe('scheduled');
      vi.advanceTimersByTime(2999);
      expect(attempts).toHaveLength(n);
      vi.advanceTimersByTime(1);
    }
    expect(retries.retry(() => {})).toBe('exhausted');
    expect(attempts).toEqual([1, 2, 3, 4]);
  });

  it('a cancelled timer does nothing, a reset starts afresh, a disposed scheduler is inactive', () => {
    const retries = imageRetryScheduler();
    const onRetry = vi.fn();
    retries.retry(onRetry);
    retries.cancel();
    vi.advanceTimersByTime(1000);
    expect(onRetry).not.toHaveBeenCalled();
    retries.retry(onRetry);
    vi.advanceTimersByTime(700);
    expect(onRetry).toHaveBeenCalledWith(2);
    retries.reset();
    retries.retry(onRetry);
    vi.advanceTimersByTime(350);
    expect(onRetry).toHaveBeenLastCalledWith(1);
    retries.dispose();
    expect(retries.retry(onRetry)).toBe('inactive');
  });
});

describe('tileKind and labels', () => {
  const archive = (extra: Partial<GalleryItem>) =>
    fullItem('z', { media_type: 'archive', item_count: undefined, archive_cover_type: undefined, ...extra });

  it.each<[string, GalleryItem, string, boolean, string | null, string]>([
    ['a skeleton', fullItem('', {}), 'skeleton', false, null, ''],
    ['an archive with no entries', archive({ item_count: 0, archive_cover_type: 'image' }), 'card', true, null, 'NO MEDIA'],
    ['an archive without cover', archive({ item_count: 4 }), 'card', true, null, '4 ITEMS'],
    ['an archive placeholder', archive({}), 'card', false, null, 'ARCHIVE'],
    ['a picture archive', archive({ item_count: 1, archive_cover_type: 'image' }), 'image', false, 'image', '1 ITEMS'],
    ['a video archive', archive({ item_count: 3, archive_cover_type: 'video' }), 'video', false, 'video', '3 ITEMS'],
    ['an audio archive', archive({ item_count: 2, archive_cover_type: 'audio' }), 'audio', false, 'audio', '2 ITEMS (AUDIO)'],
    ['a text archive of unknown count', archive({ archive_cover_type: 'text' }), 'text', false, 'text', 'TEXT ARCHIVE'],
    ['an audio file', fullItem('a', { media_type: 'audio' }), 'audio', false, null, ''],
    ['another file', fullItem('o', { media_type: 'other' }), 'card', false, null, ''],
  ])('%s', (_case, item, kind, medialess, cover, label) => {
    const tile = tileKind(item);
    expect([tile.kind, tile.medialess, tile.cover]).toEqual([kind, medialess, cover]);
    if (tile.archive) expect(archiveCardLabel(item, tile.cover, false)).toBe(label);
  });

  it('names a failed video archive by its kind', () => {
    expect(archiveCardLabel(archive({ item_count: 3, archive_cover_type: 'video' }), 'video', true)).toBe('3 ITEMS (VIDEO)');
    expect(archiveCardLabel(archive({ archive_cover_type: 'video' }), 'video', true)).toBe('VIDEO ARCHIVE');
    expect(archiveCardLabel(archive({ archive_cover_type: 'audio' }), 'audio', false)).toBe('AUDIO ARCHIVE');
    expect(archiveCardLabel(archive({ item_count: 5, archive_cover_type: 'text' }), 'text', false)).toBe('5 ITEMS (TEXT)');
    expect(['video', 'audio', 'text', null].map((c) => archiveBadgeTitle(c as never))).toEqual([
      '動画アーカイブ',
      '音声アーカイブ',
      'テキストアーカイブ',
      '圧縮アーカイブ',
    ]);
  });

  it.each([
    [
      { last_page: 9, total_pages: 40, progress_percent: 25.4 },
      { text: '25%', title: '読書進捗: P.10 / 40 (25.4%)', bar: 25.4 },
    ],
    [
      { last_page: 38, total_pages: 40, progress_percent: 95 },
      { text: '読了', title: '読書進捗: P.39 / 40 (95%)', bar: 95 },
    ],
    [
      { last_page: 0, total_pages: 40, progress_percent: 130 },
      { text: '読了', title: '読書進捗: P.1 / 40 (130%)', bar: 100 },
    ],
    [{ last_page: 0, total_pages: 40, progress_percent: 0 }, null],
  ])('reading progress %j', (history, badge) => {
    expect(progressBadge(history)).toEqual(badge);
  });

  it.each<[string, GalleryItem, string[]]>([
    ['a placeholder', placeholder('p'), ['—']],
    ['an item with its size', fullItem('f', { file_size: 1_572_864, width: 640, height: 480 }), ['1.5 MB', '• 640×480']],
    ['an item without pixel size', fullItem('f', { file_size: 1000, width: null }), ['0.0 MB']],
  ])('footer of %s', (_case, item, parts) => {
    expect(footerDetails(item)).toEqual(parts);
  });
});

describe('dragIds', () => {
  const entries = new Set(['e1', 'e2']);
  const isEntry = (id: string) => entries.has(id);
  const selection = new Set(['a', 'b', 'e1', 'c', 'e2']);

  it.each<[string, GalleryItem, string[]]>([
    ['a selected tile drags the selection without archive entries', fullItem('b'), ['a', 'b', 'c']],
    ['an unselected tile drags only itself', fullItem('x'), ['x']],
    ['an archive entry drags nothing', fullItem('e1', { archive_id: 'z', archive_entry: 'p.png' }), []],
    ['a skeleton drags nothing', fullItem(''), []],
  ])('%s', (_case, item, ids) => {
    expect(dragIds(item, selection, isEntry)).toEqual(ids);
  });
});
