// Test helper of the gallery in the page root: the whole page over a scripted back end, its calls recorded.
import { render, waitFor } from '@testing-library/react';
import { expect, vi } from 'vitest';
import { App } from '../app/App';
import { BootController } from '../page/boot';
import { windowPacket } from './testing';

export type Routes = Record<string, (args: Record<string, unknown>) => unknown>;

export interface PageCall {
  name: string;
  args: Record<string, unknown>;
}

/**
 * Renders the page with the given settings over one watched folder whose window holds 2000 of 12,345
 * records, unless `routes` answer otherwise; waits for the first tiles unless `tiles` is false.
 */
export async function renderGalleryPage(settings: Record<string, unknown> = {}, routes: Routes = {}, { tiles = true } = {}) {
  const calls: PageCall[] = [];
  const answers: Routes = {
    get_app_settings: () => ({ is_sidebar_open: false, layout_mode: 'Tile', grid_size: 'medium', sort_by: 'date_desc', ...settings }),
    check_db_migration: () => false,
    get_watched_folders: () => ['/media/pics'],
    get_catalog_window: () => windowPacket(0, 2000, { total_count: 12_345, sample_timestamps: [1000, 3000] }).buffer,
    get_items_by_ids: () => [],
    ...routes,
  };
  const invoke = vi.fn(async (name: string, args: Record<string, unknown> = {}) => {
    calls.push({ name, args });
    const answer = answers[name];
    return answer ? answer(args) : null;
  });
  const boot = new BootController({ invoke, inShell: async () => true });
  render(<App boot={boot} reload={() => {}} invoke={invoke} shellInfo={async () => ({ transport: 'http', assetBase: '/' })} />);
  if (tiles) await waitFor(() => expect(document.querySelectorAll('[data-tile-id]').length).toBeGreaterThan(0));
  return { calls, named: (name: string) => calls.filter((c) => c.name === name) };
}
