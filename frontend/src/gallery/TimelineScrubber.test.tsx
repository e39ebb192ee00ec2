// The rail in the page: hidden when nothing scrolls, its marks, clicks and drags that jump a windowed
// result by ratio, and the thumb that waits at the released place for the new window.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { createRef } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { hexId, placeholder } from './testing';
import { TimelineScrubber, type TimelineScrubberProps } from './TimelineScrubber';

afterEach(cleanup);

// A rail of 528 px: ratio r sits at 14 + 500 r.
function props(extra: Partial<TimelineScrubberProps> = {}): TimelineScrubberProps {
  return {
    container: createRef<HTMLDivElement>(),
    items: Array.from({ length: 2000 }, (_, i) => placeholder(hexId(i), { file_name: `n${i}` })),
    scrollTop: 0,
    contentHeight: 100_000,
    viewportHeight: 528,
    sortBy: 'name_asc',
    samples: [1, 2, 3],
    marks: [],
    totalCount: 50_000,
    windowOffset: 0,
    visiblePosition: 0,
    loading: false,
    onJumpToRatio: vi.fn(),
    onDragging: vi.fn(),
    ...extra,
  };
}

const thumbTop = () => parseFloat(screen.getByTestId('timeline-thumb').style.top) + 14;

describe('TimelineScrubber', () => {
  it('is hidden when nothing is beyond the viewport and the result fits the window', () => {
    render(<TimelineScrubber {...props({ totalCount: 0, samples: [], contentHeight: 400, items: [placeholder(hexId(1))] })} />);
    expect(screen.queryByTestId('timeline-scrubber')).toBeNull();
  });

  it('shows no name index for a windowed name sort and labels the top "1 / 50000"', () => {
    render(<TimelineScrubber {...props()} />);
    expect(document.querySelectorAll('[data-mark]')).toHaveLength(0);
    fireEvent.pointerEnter(screen.getByTestId('timeline-rail'));
    expect(screen.getByTestId('timeline-thumb-label').textContent).toBe('1 / 50000');
  });

  it('jumps by the ratio of a click on a windowed rail', () => {
    const p = props();
    render(<TimelineScrubber {...p} />);
    fireEvent.click(screen.getByTestId('timeline-rail'), { clientY: 264 });
    expect(p.onJumpToRatio).toHaveBeenCalledWith(0.5);
    expect(thumbTop()).toBe(264);
  });

  it('jumps with ratio 1 when the thumb is dragged to the bottom, and keeps it there until the window comes near', () => {
    const p = props();
    const view = render(<TimelineScrubber {...p} />);
    const thumb = screen.getByTestId('timeline-thumb');
    fireEvent.pointerDown(thumb, { button: 0, clientY: 14, pointerId: 1 });
    expect(p.onDragging).toHaveBeenLastCalledWith(true);
    fireEvent.pointerMove(thumb, { clientY: 900, pointerId: 1 });
    fireEvent.pointerUp(thumb, { clientY: 900, pointerId: 1 });
    expect(p.onDragging).toHaveBeenLastCalledWith(false);
    expect(p.onJumpToRatio).toHaveBeenCalledWith(1);
    expect(thumbTop()).toBe(514);
    // A window still far from the target leaves the thumb where it was released.
    view.rerender(<TimelineScrubber {...p} windowOffset={30_000} visiblePosition={0} />);
    expect(thumbTop()).toBe(514);
    // Within 0.05 of it, the thumb follows the view again.
    act(() => view.rerender(<TimelineScrubber {...p} windowOffset={47_000} visiblePosition={1000} />));
    expect(thumbTop()).toBeCloseTo(14 + 500 * (48_000 / 49_999), 5);
  });

  it('scrolls instead of jumping when the whole result is loaded', () => {
    const container = createRef<HTMLDivElement>();
    const p = props({ container, totalCount: 2000, samples: [], contentHeight: 10_528, onJumpToRatio: undefined });
    render(
      <>
        <div ref={container} />
        <TimelineScrubber {...p} />
      </>,
    );
    fireEvent.click(screen.getByTestId('timeline-rail'), { clientY: 139 });
    expect(container.current!.scrollTop).toBe(2500);
  });

  it('draws the initials index of a loaded name sort', () => {
    const items = Array.from({ length: 30 }, (_, i) => placeholder(hexId(i), { file_name: String(i + 1).padStart(3, '0') }));
    render(<TimelineScrubber {...props({ items, totalCount: 30, samples: [], contentHeight: 5000 })} />);
    expect([...document.querySelectorAll('[data-mark="major"]')].map((m) => m.textContent)).toEqual(['0-9']);
    expect([...document.querySelectorAll('[data-mark="minor"]')].map((m) => m.getAttribute('title'))).toEqual(['10', '20', '30']);
  });
});
