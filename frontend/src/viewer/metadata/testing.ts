// Test helpers of the metadata panel: items, records and a scripted `get_viewer_metadata`.
import { vi } from 'vitest';
import type { AiMetadata, ViewerItem } from '../../media/metadata';

export function metadata(prompt: string): AiMetadata {
  return {
    tool_type: 'comfyui',
    positive_prompt: prompt,
    negative_prompt: null,
    model_name: null,
    loras: [],
    seed: 1,
    steps: null,
    sampler: null,
    cfg_scale: null,
    raw_workflow_json: null,
    raw_parameters_text: null,
    tags: [],
  };
}

export function item(n: number, extra: Partial<ViewerItem> = {}): ViewerItem {
  return { id: `id-${n}`, file_name: `${n}.png`, has_metadata: 1, modified_at: 100, file_size: 10, ...extra };
}

export interface Request {
  id: string;
  archive_id: string | null;
  archive_entry: string | null;
}

/**
 * A back end whose `get_viewer_metadata` answers each request with a record named after its id (held until
 * `answerAll` when no `answer` is given); other commands are answered by `others`.
 */
export function backend(
  answer?: (requests: Request[]) => unknown,
  others: Record<string, (args: Record<string, unknown>) => unknown> = {},
) {
  const calls: Request[][] = [];
  const pending: { resolve: (v: unknown) => void; reject: (e: unknown) => void; requests: Request[] }[] = [];
  const invoke = vi.fn((name: string, args?: Record<string, unknown>) => {
    if (name !== 'get_viewer_metadata') {
      const other = others[name];
      return other ? Promise.resolve(other(args ?? {})) : Promise.reject(`Command ${name} not found`);
    }
    const requests = args!.requests as Request[];
    calls.push(requests);
    if (answer) return Promise.resolve(answer(requests));
    return new Promise((resolve, reject) => pending.push({ resolve, reject, requests }));
  });
  const answerAll = () => {
    for (const p of pending.splice(0)) {
      p.resolve(p.requests.map((r) => ({ id: r.id, metadata: metadata(`prompt of ${r.id}`), error: null })));
    }
  };
  return { invoke, calls, pending, answerAll };
}
