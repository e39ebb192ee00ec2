// The metadata panel in a stand-in viewer page: a list of items, the shown index, the neighbour prefetch
// and the panel, as the media viewer will hold them.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MetadataPanel } from './MetadataPanel';
import { ViewerMetadataCache, type InvokeFn } from '../../media/metadataCache';
import { PREFETCH_DELAY_MS, useMetadataPrefetch } from './prefetch';
import { backend, item, metadata } from './testing';
import type { ViewerItem } from '../../media/metadata';

function ViewerTestPage({
  items,
  index,
  cache,
  invoke,
}: {
  items: ViewerItem[];
  index: number;
  cache: ViewerMetadataCache;
  invoke: InvokeFn;
}) {
  useMetadataPrefetch(cache, items, index);
  return <MetadataPanel item={items[index]} cache={cache} invoke={invoke} onClose={() => {}} />;
}

afterEach(cleanup);

const LIST = Array.from({ length: 30 }, (_, i) => item(i + 1));

describe('prefetch', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('asks for the shown item and two on each side 120 ms after showing, minus those that need nothing', async () => {
    const { invoke, calls } = backend();
    const cache = new ViewerMetadataCache(invoke);
    const items = LIST.map((it, i) => (i === 18 ? { ...it, has_metadata: 2 } : i === 20 ? { ...it, metadata: metadata('own') } : it));
    const view = render(<ViewerTestPage items={items} index={19} cache={cache} invoke={invoke} />);
    // The panel's own lookup of the shown item goes first, on its own.
    expect(calls.map((c) => c.map((r) => r.id))).toEqual([['id-20']]);
    await act(() => vi.advanceTimersByTimeAsync(PREFETCH_DELAY_MS - 1));
    expect(calls).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(calls.map((c) => c.map((r) => r.id))).toEqual([['id-20'], ['id-18', 'id-22']]);
    view.unmount();
  });

  it('sends nothing for an item left within 120 ms', async () => {
    const { invoke, calls } = backend();
    const cache = new ViewerMetadataCache(invoke);
    const view = render(<ViewerTestPage items={LIST} index={0} cache={cache} invoke={invoke} />);
    await act(() => vi.advanceTimersByTimeAsync(PREFETCH_DELAY_MS / 2));
    view.rerender(<ViewerTestPage items={LIST} index={10} cache={cache} invoke={invoke} />);
    await act(() => vi.advanceTimersByTimeAsync(PREFETCH_DELAY_MS));
    expect(calls.map((c) => c.map((r) => r.id))).toEqual([['id-1'], ['id-11'], ['id-9', 'id-10', 'id-12', 'id-13']]);
  });
});

describe('panel', () => {
  it('shows the facts, loads the metadata and shows its parts', async () => {
    const record = {
      ...metadata('1girl, solo'),
      negative_prompt: 'lowres',
      model_name: 'sdxl.safetensors',
      seed: 42,
      steps: 30,
      cfg_scale: 7,
      loras: [{ name: 'style', weight: 0.8 }],
      tags: ['1girl', 'solo'],
      raw_workflow_json: '{"nodes":[]}',
    };
    const { invoke } = backend((requests) => requests.map((r) => ({ id: r.id, metadata: record, error: null })));
    const cache = new ViewerMetadataCache(invoke);
    const shown = item(1, { file_size: 1_572_864, width: 832, height: 1216, extension: 'png', directory: '/media/絵', created_at: 0 });
    render(<MetadataPanel item={shown} cache={cache} invoke={invoke} onClose={() => {}} />);
    expect(screen.getByText('メタデータ読み込み中...')).toBeTruthy();
    await screen.findByText('1girl, solo');
    const text = document.body.textContent!;
    for (const part of [
      '形式: png',
      'サイズ: 1.50 MB',
      '解像度: 832 × 1216',
      '作成日時: -',
      '場所: /media/絵',
      '生成ツール: comfyui',
      'ネガティブプロンプト',
      'モデル: sdxl.safetensors',
      'Seed: 42',
      'Steps: 30',
      'CFG: 7',
      'LoRA (1)',
      '抽出タグ (2)',
    ]) {
      expect(text).toContain(part);
    }
    expect(text).not.toContain('Sampler: ');
    fireEvent.click(screen.getByText('ComfyUI ワークフロー JSON'));
    expect(document.querySelector('pre')!.textContent).toBe('{\n  "nodes": []\n}');
  });

  it('shows "no metadata" at once for an item at level 2, without a request', () => {
    const { invoke, calls } = backend();
    const cache = new ViewerMetadataCache(invoke);
    render(<MetadataPanel item={item(1, { has_metadata: 2 })} cache={cache} invoke={invoke} onClose={() => {}} />);
    expect(screen.getByText('AI生成メタデータは見つかりませんでした')).toBeTruthy();
    expect(calls).toHaveLength(0);
  });

  it('loads again after a metadata sync for the shown item', async () => {
    let prompt = 'first';
    const { invoke, calls } = backend((requests) => requests.map((r) => ({ id: r.id, metadata: metadata(prompt), error: null })));
    const cache = new ViewerMetadataCache(invoke);
    render(<MetadataPanel item={item(1)} cache={cache} invoke={invoke} onClose={() => {}} />);
    await screen.findByText('first');
    prompt = 'second';
    act(() => cache.invalidate(['id-1']));
    await screen.findByText('second');
    expect(calls).toHaveLength(2);
  });

  it('says the metadata could not be read when the lookup fails, keeping the facts, and reads it again on request', async () => {
    const { invoke, pending, calls } = backend();
    const cache = new ViewerMetadataCache(invoke);
    const shown = item(1, { file_size: 2048, width: 640, height: 480, extension: 'png', directory: '/media/pics' });
    render(<MetadataPanel item={shown} cache={cache} invoke={invoke} onClose={() => {}} />);
    const state = () => document.querySelector('[data-metadata-state]')!.getAttribute('data-metadata-state');
    expect(state()).toBe('loading');
    // While loading, the panel shows the file's facts and, the item carrying none, no metadata of its own.
    const before = document.body.textContent!;
    expect(before).toContain('場所: /media/pics');

    act(() => pending[0].resolve([{ id: 'id-1', metadata: null, error: 'Item not found' }]));
    await waitFor(() => expect(state()).toBe('failed'));
    expect(document.body.textContent).toBe(before.replace('メタデータ読み込み中...', 'メタデータを読み込めませんでした再試行'));
    expect(screen.queryByText('AI生成メタデータは見つかりませんでした')).toBeNull();

    fireEvent.click(screen.getByText('再試行'));
    expect(state()).toBe('loading');
    expect(calls).toHaveLength(2);
    act(() => pending[1].reject('the back end is gone'));
    await waitFor(() => expect(state()).toBe('failed'));
    fireEvent.click(screen.getByText('再試行'));
    act(() => pending[2].resolve([{ id: 'id-1', metadata: metadata('read at last'), error: null }]));
    await screen.findByText('read at last');
  });

  it('shows "none found" when the lookup answers that the file has no metadata', async () => {
    const { invoke, pending } = backend();
    const cache = new ViewerMetadataCache(invoke);
    render(<MetadataPanel item={item(1)} cache={cache} invoke={invoke} onClose={() => {}} />);
    act(() => pending[0].resolve([{ id: 'id-1', metadata: null, error: null }]));
    await screen.findByText('AI生成メタデータは見つかりませんでした');
    expect(screen.queryByText('再試行')).toBeNull();
  });

  it('copies the archive path with the entry name and offers no footer for an entry', async () => {
    const written: string[] = [];
    vi.stubGlobal('navigator', { clipboard: { writeText: async (t: string) => void written.push(t) } });
    const { invoke } = backend(() => [], { get_item_path: (args) => (args.id === 'zip-9' ? '/media/book.zip' : null) });
    const cache = new ViewerMetadataCache(invoke);
    const entry = item(1, { archive_id: 'zip-9', archive_entry: 'ch1/01.png', has_metadata: 2 });
    render(<MetadataPanel item={entry} cache={cache} invoke={invoke} onClose={() => {}} />);
    expect(document.body.textContent).toContain('ZIP内: ch1/01.png');
    expect(screen.queryByText('フォルダで開く')).toBeNull();
    fireEvent.click(screen.getByTitle('完全なファイルパスをコピー'));
    await screen.findByText('コピー完了');
    expect(written).toEqual(['/media/book.zip:ch1/01.png']);
    vi.unstubAllGlobals();
  });

  it("the folder button names the file manager and asks to reveal the item; the delete button is the viewer's", async () => {
    const revealed: unknown[] = [];
    const { invoke } = backend(() => [], { show_item_in_explorer: (args) => void revealed.push(args.id) });
    const cache = new ViewerMetadataCache(invoke);
    const onDelete = vi.fn();
    const view = render(
      <MetadataPanel item={item(1, { has_metadata: 2 })} cache={cache} invoke={invoke} onClose={() => {}} onDelete={onDelete} />,
    );
    fireEvent.click(screen.getByTitle('OSのゴミ箱へ移動'));
    expect(onDelete).toHaveBeenCalledTimes(1);
    view.rerender(<MetadataPanel item={item(1, { has_metadata: 2 })} cache={cache} invoke={invoke} onClose={() => {}} />);
    expect(screen.queryByTitle('OSのゴミ箱へ移動')).toBeNull();
    const button = screen.getByTitle('ファイルマネージャーでこのファイルを表示');
    expect(button.textContent).toBe('フォルダで開く');
    fireEvent.click(button);
    await act(() => Promise.resolve());
    expect(revealed).toEqual(['id-1']);
  });

  it('copies nothing when the path cannot be had; a temporary item has no delete button', async () => {
    const written: string[] = [];
    vi.stubGlobal('navigator', { clipboard: { writeText: async (t: string) => void written.push(t) } });
    const { invoke } = backend(() => []);
    const cache = new ViewerMetadataCache(invoke);
    render(
      <MetadataPanel item={item(1, { has_metadata: 2 })} cache={cache} invoke={invoke} onClose={() => {}} onDelete={() => {}} temporary />,
    );
    fireEvent.click(screen.getByTitle('完全なファイルパスをコピー'));
    await act(() => new Promise((r) => setTimeout(r, 10)));
    expect(written).toEqual([]);
    expect(screen.queryByText('コピー完了')).toBeNull();
    expect(screen.getByText('フォルダで開く')).toBeTruthy();
    expect(screen.queryByTitle('OSのゴミ箱へ移動')).toBeNull();
    vi.unstubAllGlobals();
  });
});
