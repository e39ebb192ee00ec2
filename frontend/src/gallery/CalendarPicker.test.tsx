// The calendar in the page: disabled days cannot be chosen, a day and a month give their filters, and a set
// filter can be removed.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { CalendarPicker } from './CalendarPicker';
import { dateFilterLabel } from './headerModel';

afterEach(cleanup);

const days = [
  { year: 2024, month: 3, day: 5, count: 2 },
  { year: 2024, month: 3, day: 20, count: 1 },
];

describe('CalendarPicker', () => {
  it('gives a day filter for 5 March 2024, labelled 2024/03/05, and refuses a day without items', () => {
    const onChoose = vi.fn();
    render(<CalendarPicker items={[]} calendarDays={days} filter={null} firstVisibleMs={null} onChoose={onChoose} />);
    expect(screen.getByTestId('calendar-heading').textContent).toBe('2024年 3月');
    fireEvent.click(screen.getByText('6'));
    expect(onChoose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTitle('5日: 2件'));
    expect(onChoose).toHaveBeenCalledWith({ year: 2024, month: 3, day: 5 });
    expect(dateFilterLabel(onChoose.mock.calls[0][0])).toBe('2024/03/05');
    expect(screen.queryByText('フィルターを解除 (全期間表示)')).toBeNull();
  });

  it('filters by the whole month shown, after paging months', () => {
    const onChoose = vi.fn();
    render(<CalendarPicker items={[]} calendarDays={days} filter={null} firstVisibleMs={null} onChoose={onChoose} />);
    fireEvent.click(screen.getByTitle('前月'));
    expect(screen.getByTestId('calendar-heading').textContent).toBe('2024年 2月');
    expect(screen.getByText('この月全体 (2月) で絞り込む').nextSibling?.textContent).toBe('0 件');
    fireEvent.click(screen.getByTitle('次月'));
    fireEvent.click(screen.getByText('この月全体 (3月) で絞り込む'));
    expect(onChoose).toHaveBeenCalledWith({ year: 2024, month: 3 });
  });

  it('opens on the filter’s month and clears the filter', () => {
    const onChoose = vi.fn();
    render(
      <CalendarPicker items={[]} calendarDays={days} filter={{ year: 2023, month: 7, day: 1 }} firstVisibleMs={null} onChoose={onChoose} />,
    );
    expect(screen.getByTestId('calendar-heading').textContent).toBe('2023年 7月');
    fireEvent.click(screen.getByText('フィルターを解除 (全期間表示)'));
    expect(onChoose).toHaveBeenCalledWith(null);
  });
});
