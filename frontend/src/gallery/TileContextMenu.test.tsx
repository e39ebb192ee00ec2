// The tile menu's entries that take a while: the picture copy of an archive entry keeps the menu open
// under "コピー中..." until it is done, and only the menu it was chosen in closes after it.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../common/testing';
import type { GalleryItem } from '../media/types';
import type { MenuAction } from './menuModel';
import { TileContextMenu, type ContextMenuRequest } from './TileContextMenu';
import { fullItem } from './testing';

afterEach(cleanup);

const OPTIONS = { archiveComicDefault: false, comicAvailable: true, archiveAvailable: true };
const entryItem = (id: string) => fullItem(id, { archive_id: 'z1', archive_entry: `${id}.png` });

function requestFor(item: GalleryItem): ContextMenuRequest {
  const element = document.createElement('div');
  element.tabIndex = 0;
  document.body.append(element);
  return { item, x: 10, y: 10, element };
}

type Copy = ReturnType<typeof deferred<boolean>>;

function openMenu(request: ContextMenuRequest) {
  const copy = deferred<boolean>();
  const onAction = vi.fn((action: MenuAction) => (action === 'copy-image' ? copy.promise : undefined));
  const onClose = vi.fn();
  const view = render(<TileContextMenu request={request} options={OPTIONS} onAction={onAction} onClose={onClose} />);
  const entry = (label: string) => screen.getByRole('menuitem', { name: label }) as HTMLButtonElement;
  return { copy, onAction, onClose, view, entry };
}

describe('TileContextMenu', () => {
  it.each([
    { name: 'a copy that succeeds', end: (copy: Copy) => copy.resolve(true) },
    { name: 'a copy the clipboard refuses', end: (copy: Copy) => copy.resolve(false) },
    { name: 'a copy that fails', end: (copy: Copy) => copy.reject(new Error('no clipboard')) },
  ])('reads "コピー中..." while the picture copy works, and closes after $name', async ({ end }) => {
    const request = requestFor(entryItem('e1'));
    const m = openMenu(request);
    fireEvent.click(m.entry('画像のコピー'));
    expect(m.onAction).toHaveBeenCalledWith('copy-image', request.item);
    const busy = m.entry('コピー中...');
    expect(busy.disabled).toBe(true);
    expect(m.onClose).not.toHaveBeenCalled();
    await act(async () => end(m.copy));
    expect(m.onClose).toHaveBeenCalledTimes(1);
    expect(document.activeElement).toBe(request.element);
  });

  it('closes at once for the other entries', () => {
    const m = openMenu(requestFor(entryItem('e1')));
    fireEvent.click(m.entry('ダウンロード'));
    expect(m.onClose).toHaveBeenCalledTimes(1);
    expect(m.onAction).toHaveBeenCalledWith('download', expect.anything());
  });

  it('leaves a menu opened on another tile meanwhile alone when the copy ends', async () => {
    const m = openMenu(requestFor(entryItem('e1')));
    fireEvent.click(m.entry('画像のコピー'));
    const other = requestFor(entryItem('e2'));
    m.view.rerender(<TileContextMenu request={other} options={OPTIONS} onAction={m.onAction} onClose={m.onClose} />);
    expect(m.entry('画像のコピー').disabled).toBe(false);
    await act(async () => m.copy.resolve(true));
    expect(m.onClose).not.toHaveBeenCalled();
  });
});
