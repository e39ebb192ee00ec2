// The folder choosers' arguments: the choosers that add a folder ask for a stray new folder to be removed,
// the others (the extraction target) leave a new folder alone.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { folderClient } from '../folders/client';
import { pickFolder } from './dialogs';
import { json, placePageAt, stubBackend } from './testing';

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('folder choosers', () => {
  it.each([
    ['the media folder and preview chooser', () => folderClient(async () => null, pickFolder).pickFolder(), true],
    ['the extraction target chooser', () => pickFolder('展開先フォルダを選択'), false],
  ])('%s', async (_case, choose, removeStray) => {
    placePageAt('http://127.0.0.1:4000/');
    const { requests } = stubBackend({
      'plugin:shell|info': () => json({ transport: 'http', asset_base: '/' }),
      'plugin:dialog|open': () => json('/p/day-'),
    });
    expect(await choose()).toBe('/p/day-');
    const open = requests.find((r) => r.name === 'plugin:dialog|open');
    expect(open?.body).toMatchObject({ directory: true, multiple: false, removeStrayNewFolder: removeStray });
  });
});
