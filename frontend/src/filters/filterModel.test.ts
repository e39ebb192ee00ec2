// The sidebar's filter rules: what each press changes, and the extension list it offers.
import { describe, expect, it } from 'vitest';
import {
  countExtensions,
  extensionRows,
  isActive,
  MEDIA_TYPE_FILTERS,
  parseExtensionCounts,
  togglePatch,
  type FilterSettings,
  type FilterToggle,
} from './filterModel';

describe('a press on a filter', () => {
  const cases: [string, FilterSettings, FilterToggle, Partial<FilterSettings>][] = [
    [
      'adds a media type after the chosen ones',
      { selected_media_types: ['image'] },
      { kind: 'media-type', value: 'video' },
      { selected_media_types: ['image', 'video'] },
    ],
    [
      'removes a chosen media type',
      { selected_media_types: ['image', 'video'] },
      { kind: 'media-type', value: 'image' },
      { selected_media_types: ['video'] },
    ],
    [
      'leaves no selection when the last media type goes',
      { selected_media_types: ['audio'] },
      { kind: 'media-type', value: 'audio' },
      { selected_media_types: undefined },
    ],
    [
      'adds an extension trimmed, lower-cased and without its dot',
      {},
      { kind: 'extension', value: ' .PNG ' },
      { selected_extensions: ['png'] },
    ],
    [
      'removes a chosen extension whatever its stored spelling',
      { selected_extensions: ['JPG', 'png'] },
      { kind: 'extension', value: 'jpg' },
      { selected_extensions: ['png'] },
    ],
    [
      'leaves no selection when the last extension goes',
      { selected_extensions: ['webp'] },
      { kind: 'extension', value: 'webp' },
      { selected_extensions: undefined },
    ],
    ['changes nothing for an empty extension', { selected_extensions: ['png'] }, { kind: 'extension', value: ' . ' }, {}],
    ['switches favourites on', {}, { kind: 'favorites' }, { only_favorites: true }],
    ['switches favourites off', { only_favorites: true }, { kind: 'favorites' }, { only_favorites: false }],
    [
      'switches "with metadata" on and "without" off',
      { only_without_metadata: true },
      { kind: 'with-metadata' },
      { only_with_metadata: true, only_without_metadata: false },
    ],
    [
      'switches "without metadata" on and "with" off',
      { only_with_metadata: true },
      { kind: 'without-metadata' },
      { only_without_metadata: true, only_with_metadata: false },
    ],
    ['switches "with metadata" off alone', { only_with_metadata: true }, { kind: 'with-metadata' }, { only_with_metadata: false }],
    [
      'switches "without metadata" off alone',
      { only_without_metadata: true },
      { kind: 'without-metadata' },
      { only_without_metadata: false },
    ],
  ];
  it.each(cases)('%s', (_, settings, toggle, patch) => {
    expect(togglePatch(settings, toggle)).toStrictEqual(patch);
  });

  it('shows as pressed exactly when its filter is set', () => {
    const settings: FilterSettings = { selected_media_types: ['text'], selected_extensions: ['JPG'], only_with_metadata: true };
    const pressed = (toggle: FilterToggle) => isActive(settings, toggle);
    expect([
      pressed({ kind: 'media-type', value: 'text' }),
      pressed({ kind: 'media-type', value: 'image' }),
      pressed({ kind: 'extension', value: '.jpg' }),
      pressed({ kind: 'extension', value: 'png' }),
      pressed({ kind: 'favorites' }),
      pressed({ kind: 'with-metadata' }),
      pressed({ kind: 'without-metadata' }),
    ]).toEqual([true, false, true, false, false, true, false]);
  });

  it('offers the media types with the chips’ labels, in their order', () => {
    expect(MEDIA_TYPE_FILTERS.map(({ type, label }) => `${type}:${label}`)).toEqual([
      'image:画像',
      'video:動画',
      'audio:音声',
      'text:テキスト',
      'archive:アーカイブ',
    ]);
  });
});

describe('the extension list', () => {
  const cases: [string, [string, number][], string[] | undefined, [string, number | null, boolean][]][] = [
    [
      'keeps the counted order and marks the chosen',
      [
        ['png', 5],
        ['jpg', 3],
      ],
      ['jpg'],
      [
        ['png', 5, false],
        ['jpg', 3, true],
      ],
    ],
    [
      'merges spellings that differ in case and orders by the sum',
      [
        ['png', 4],
        ['jpg', 3],
        ['JPG', 2],
      ],
      undefined,
      [
        ['jpg', 5, false],
        ['png', 4, false],
      ],
    ],
    [
      'keeps ties in the counted order',
      [
        ['webp', 2],
        ['gif', 2],
      ],
      [],
      [
        ['webp', 2, false],
        ['gif', 2, false],
      ],
    ],
    [
      'adds a chosen extension that nothing counted, without a count',
      [['png', 1]],
      ['PSD', 'png'],
      [
        ['png', 1, true],
        ['psd', null, true],
      ],
    ],
    [
      'leaves out empty extensions',
      [
        ['', 7],
        ['txt', 1],
      ],
      undefined,
      [['txt', 1, false]],
    ],
  ];
  it.each(cases)('%s', (_, counts, selected, rows) => {
    expect(extensionRows(counts, selected).map((r) => [r.extension, r.count, r.selected])).toEqual(rows);
  });

  it('counts an archive’s entries by extension in order of first use, without the ones that have none', () => {
    expect(
      countExtensions([{ extension: 'png' }, { extension: 'JPG' }, { extension: '' }, { extension: 'png' }, {}, { extension: 'jpg' }]),
    ).toEqual([
      ['png', 2],
      ['jpg', 2],
    ]);
  });

  it('reads the well-formed pairs of the back end’s answer', () => {
    expect(parseExtensionCounts([['png', 3], ['jpg'], [4, 'x'], 'gif', ['mp4', 1]])).toEqual([
      ['png', 3],
      ['mp4', 1],
    ]);
    expect(parseExtensionCounts(null)).toEqual([]);
  });
});
