// The title bar: sidebar toggle, search text reaching the gallery's query, window buttons and dragging.
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { renderChrome } from '../app/testing';
import { SEARCH_DELAY_MS } from '../common/searchText';
import { SEARCH_PLACEHOLDER } from './TitleBar';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('title bar', () => {
  it('toggles the sidebar and names the button after what it will do', () => {
    const chrome = renderChrome();
    fireEvent.click(screen.getByTitle('メニューを閉じる'));
    expect(chrome.store.get()!.is_sidebar_open).toBe(false);
    expect(screen.getByTitle('メニューを開く')).toBeTruthy();
  });

  it('hands the search text on 300 ms after the last change, with a clear button while it holds text', () => {
    vi.useFakeTimers();
    renderChrome();
    const field = screen.getByPlaceholderText(SEARCH_PLACEHOLDER) as HTMLInputElement;
    expect(screen.queryByTitle('検索をクリア')).toBeNull();
    fireEvent.change(field, { target: { value: 'sdxl' } });
    act(() => {
      vi.advanceTimersByTime(SEARCH_DELAY_MS - 50);
    });
    fireEvent.change(field, { target: { value: 'sdxl 1girl' } });
    expect(field.value).toBe('sdxl 1girl');
    fireEvent.click(screen.getByTitle('検索をクリア'));
    expect(field.value).toBe('');
  });

  it('window buttons send their requests; the title bar drags and maximises on a double press', () => {
    const chrome = renderChrome();
    fireEvent.click(screen.getByTitle('最小化'));
    fireEvent.click(screen.getByTitle('最大化'));
    fireEvent.click(screen.getByTitle('閉じる'));
    const bar = document.querySelector('[data-title-bar]')!;
    fireEvent.mouseDown(bar, { button: 0, detail: 1 });
    fireEvent.mouseDown(bar, { button: 0, detail: 2 });
    fireEvent.mouseDown(bar, { button: 2, detail: 1 });
    fireEvent.mouseDown(screen.getByPlaceholderText(SEARCH_PLACEHOLDER), { button: 0, detail: 1 });
    fireEvent.mouseDown(screen.getByTitle('最小化'), { button: 0, detail: 1 });
    expect(chrome.windowCalls).toEqual(['minimize', 'toggleMaximize', 'close', 'startDragging', 'toggleMaximize']);
  });

  // Each press: where it lands and the click count the engine gives it.
  it.each([
    [
      'a second double press soon after the first, counted on to 4',
      [
        ['bar', 1],
        ['bar', 2],
        ['bar', 3],
        ['bar', 4],
      ],
      ['startDragging', 'toggleMaximize', 'startDragging', 'toggleMaximize'],
    ],
    [
      'a triple press',
      [
        ['bar', 1],
        ['bar', 2],
        ['bar', 3],
      ],
      ['startDragging', 'toggleMaximize', 'startDragging'],
    ],
    [
      'presses too far apart to pair',
      [
        ['bar', 1],
        ['bar', 1],
      ],
      ['startDragging', 'startDragging'],
    ],
    [
      'a close press whose first press was on the search field',
      [
        ['field', 1],
        ['bar', 2],
      ],
      ['startDragging'],
    ],
    [
      'a press on the search field between the two on the bar',
      [
        ['bar', 1],
        ['field', 2],
        ['bar', 3],
      ],
      ['startDragging', 'startDragging'],
    ],
  ] as const)('a bar counts its own double presses: %s', (_name, presses, calls) => {
    const chrome = renderChrome();
    const places = { bar: document.querySelector('[data-title-bar]')!, field: screen.getByPlaceholderText(SEARCH_PLACEHOLDER) };
    for (const [place, detail] of presses) fireEvent.mouseDown(places[place], { button: 0, detail });
    expect(chrome.windowCalls).toEqual(calls);
  });
});

describe('search text', () => {
  it('reaches the query only once the typing paused', async () => {
    vi.useFakeTimers();
    const { SearchText } = await import('../common/searchText');
    const search = new SearchText();
    search.setText('a');
    vi.advanceTimersByTime(SEARCH_DELAY_MS - 1);
    search.setText('ab');
    vi.advanceTimersByTime(SEARCH_DELAY_MS - 1);
    expect(search.getQuery()).toBe('');
    vi.advanceTimersByTime(1);
    expect(search.getQuery()).toBe('ab');
  });
});
