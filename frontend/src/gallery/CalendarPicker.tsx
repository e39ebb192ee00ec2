// The calendar behind the date button: a month of days with their counts, the whole month as one filter,
// and the way back to all dates.
import { ChevronLeft, ChevronRight } from 'lucide-react';
import { useMemo, useState } from 'react';
import { calendarCounts, firstShownMonth, monthCells, monthHeading, monthRow, shiftMonth, WEEKDAYS } from './calendarModel';
import type { DateFilter } from '../media/catalogFilter';
import { keepClick } from './GalleryHeader';
import type { CalendarDay, GalleryItem } from '../media/types';

interface Props {
  items: readonly GalleryItem[];
  /** Absent in local mode: the items' own dates are counted then. */
  calendarDays?: readonly CalendarDay[];
  filter: DateFilter | null;
  firstVisibleMs: number | null;
  /** A filter, or null to show all dates again; the picker closes either way. */
  onChoose: (filter: DateFilter | null) => void;
}

export function CalendarPicker({ items, calendarDays, filter, firstVisibleMs, onChoose }: Props) {
  const counts = useMemo(() => calendarCounts(calendarDays, items), [calendarDays, items]);
  const [shown, setShown] = useState(() => firstShownMonth(filter, firstVisibleMs, counts, new Date()));
  const row = monthRow(counts, shown);
  const cells = monthCells(counts, shown, filter);

  return (
    <div
      data-testid="calendar-picker"
      onClick={keepClick}
      className="absolute top-full left-0 z-40 mt-1 w-72 rounded-xl border border-border bg-surface p-3 text-sm shadow-2xl"
    >
      <div className="mb-2 flex items-center justify-between">
        <button
          type="button"
          title="前月"
          aria-label="前月"
          onClick={() => setShown(shiftMonth(shown, -1))}
          className="rounded p-1 text-fg-muted hover:bg-fg/10 hover:text-fg"
        >
          <ChevronLeft className="size-4" aria-hidden="true" />
        </button>
        <span data-testid="calendar-heading" className="font-semibold text-fg">
          {monthHeading(shown)}
        </span>
        <button
          type="button"
          title="次月"
          aria-label="次月"
          onClick={() => setShown(shiftMonth(shown, 1))}
          className="rounded p-1 text-fg-muted hover:bg-fg/10 hover:text-fg"
        >
          <ChevronRight className="size-4" aria-hidden="true" />
        </button>
      </div>
      <button
        type="button"
        onClick={() => onChoose({ year: shown.year, month: shown.month })}
        className={`mb-2 flex w-full items-center justify-between rounded-md border px-2 py-1.5 text-xs ${
          filter && filter.day === undefined && filter.year === shown.year && filter.month === shown.month
            ? 'border-accent bg-accent/15 text-fg'
            : 'border-border text-fg hover:bg-fg/10'
        }`}
      >
        <span>{row.label}</span>
        <span className="text-fg-muted">{row.count}</span>
      </button>
      <div className="grid grid-cols-7 gap-0.5 text-center text-xs">
        {WEEKDAYS.map((day, i) => (
          <span key={day} className={`py-1 font-semibold ${i === 0 ? 'text-danger' : 'text-fg-muted'}`}>
            {day}
          </span>
        ))}
        {cells.map((cell, i) =>
          cell === null ? (
            <span key={`b${i}`} />
          ) : (
            <button
              key={cell.day}
              type="button"
              data-day={cell.day}
              disabled={!cell.enabled}
              title={cell.title}
              aria-pressed={cell.selected}
              onClick={() => onChoose({ year: shown.year, month: shown.month, day: cell.day })}
              className={`relative flex h-8 items-center justify-center rounded-md ${
                cell.selected ? 'bg-accent font-semibold text-white' : cell.enabled ? 'text-fg hover:bg-fg/10' : 'text-fg-muted/40'
              }`}
            >
              {cell.day}
              {cell.enabled && !cell.selected && <span className="absolute bottom-1 size-1 rounded-full bg-accent" aria-hidden="true" />}
            </button>
          ),
        )}
      </div>
      {filter && (
        <button
          type="button"
          onClick={() => onChoose(null)}
          className="mt-2 w-full rounded-md px-2 py-1.5 text-xs text-accent hover:bg-accent/10"
        >
          フィルターを解除 (全期間表示)
        </button>
      )}
    </div>
  );
}
