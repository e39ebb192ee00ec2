// The gallery's header: title and count, the date button with its calendar, layout, size, sort and
// low-resolution choices, the selection bar, and the row of removable filter chips.
import { ArrowDownUp, CalendarDays, Check, Columns3, LayoutGrid, Rows3, ScanEye, X, type LucideIcon } from 'lucide-react';
import type { MouseEvent, ReactNode } from 'react';
import { menuRootProps } from '../common/closingPress';
import {
  DATE_BUTTON_FILTERED_TITLE,
  DATE_BUTTON_TITLE,
  DATE_CLEAR_TITLE,
  LAYOUT_OPTIONS,
  LOW_RES_VALUES,
  lowResLabel,
  SIZE_OPTIONS,
  SORT_OPTIONS,
  sortOptionOf,
  type FilterChip,
} from './headerModel';

/** Clicks inside the header's menus and toggles stay there: a click anywhere else closes the menus. */
export const keepClick = (event: MouseEvent) => event.stopPropagation();

const LAYOUT_ICONS: Record<string, LucideIcon> = { River: Rows3, Tile: LayoutGrid, Masonry: Columns3 };

export interface GalleryHeaderProps {
  title: string;
  count: string;
  /** The date button's text; null: no button. */
  dateText: string | null;
  dateFiltered: boolean;
  onToggleCalendar: () => void;
  onClearDate: () => void;
  /** The calendar, while open. */
  calendar?: ReactNode;
  layout: string;
  onLayout: (mode: string) => void;
  size: string;
  onSize: (size: string) => void;
  sortBy: string;
  sortOpen: boolean;
  onToggleSort: () => void;
  onSort: (key: string) => void;
  maxDimension: number | null;
  lowResOpen: boolean;
  onToggleLowRes: () => void;
  onLowRes: (value: number | null) => void;
  /** The selection bar, while tiles are selected. */
  selectionBar?: ReactNode;
  chips: FilterChip[];
  showChips: boolean;
  onRemoveChip: (chip: FilterChip) => void;
  onClearAll: () => void;
}

function Segment({ pressed, title, onClick, children }: { pressed: boolean; title: string; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      aria-pressed={pressed}
      onClick={onClick}
      className={`inline-flex h-7 min-w-7 items-center justify-center rounded px-1.5 text-xs font-semibold ${
        pressed ? 'bg-accent text-white' : 'text-fg-muted hover:bg-fg/10 hover:text-fg'
      }`}
    >
      {children}
    </button>
  );
}

function MenuList<T>({
  heading,
  options,
  current,
  label,
  onChoose,
  testId,
}: {
  heading?: string;
  options: readonly T[];
  current: T;
  label: (option: T) => string;
  onChoose: (option: T) => void;
  testId: string;
}) {
  return (
    <div
      role="menu"
      data-testid={testId}
      onClick={keepClick}
      className="absolute top-full right-0 z-40 mt-1 min-w-40 rounded-lg border border-border bg-surface py-1 text-sm shadow-xl"
    >
      {heading && <p className="px-3 pt-1 pb-1.5 text-xs font-semibold text-fg-muted">{heading}</p>}
      {options.map((option) => (
        <button
          key={label(option)}
          type="button"
          role="menuitemradio"
          aria-checked={option === current}
          onClick={() => onChoose(option)}
          className="flex w-full items-center gap-2 px-3 py-1.5 text-left text-fg hover:bg-fg/10"
        >
          <Check className={`size-3.5 ${option === current ? 'text-accent' : 'invisible'}`} aria-hidden="true" />
          {label(option)}
        </button>
      ))}
    </div>
  );
}

export function GalleryHeader(props: GalleryHeaderProps) {
  const sort = sortOptionOf(props.sortBy);
  const lowResOn = props.maxDimension !== null;
  return (
    <div data-testid="gallery-header" className="relative z-30 shrink-0 border-b border-border bg-surface/95 px-3 py-2">
      <div className="flex flex-wrap items-center gap-2">
        <h2 data-testid="gallery-title" className="truncate text-base font-semibold text-fg">
          {props.title}
        </h2>
        <span data-testid="gallery-count" className="shrink-0 text-xs text-fg-muted">
          {props.count}
        </span>
        {props.dateText !== null && (
          <div className="relative flex items-center" onClick={keepClick} {...menuRootProps}>
            <button
              type="button"
              data-testid="date-button"
              title={props.dateFiltered ? DATE_BUTTON_FILTERED_TITLE : DATE_BUTTON_TITLE}
              onClick={props.onToggleCalendar}
              className={`inline-flex h-7 items-center gap-1.5 rounded-md border px-2 text-xs ${
                props.dateFiltered ? 'border-accent bg-accent/15 text-fg' : 'border-border text-fg-muted hover:text-fg'
              }`}
            >
              <CalendarDays className="size-3.5" aria-hidden="true" />
              {props.dateText}
            </button>
            {props.dateFiltered && (
              <button
                type="button"
                title={DATE_CLEAR_TITLE}
                aria-label={DATE_CLEAR_TITLE}
                onClick={props.onClearDate}
                className="ml-0.5 inline-flex size-6 items-center justify-center rounded text-fg-muted hover:bg-fg/10 hover:text-fg"
              >
                <X className="size-3.5" aria-hidden="true" />
              </button>
            )}
            {props.calendar}
          </div>
        )}
        <div className="min-w-0 flex-1">{props.selectionBar}</div>
        <div className="flex items-center gap-0.5 rounded-md border border-border p-0.5">
          {LAYOUT_OPTIONS.map(({ mode, title }) => {
            const Icon = LAYOUT_ICONS[mode];
            return (
              <Segment key={mode} pressed={props.layout === mode} title={title} onClick={() => props.onLayout(mode)}>
                <Icon className="size-3.5" aria-hidden="true" />
              </Segment>
            );
          })}
        </div>
        <div className="flex items-center gap-0.5 rounded-md border border-border p-0.5">
          {SIZE_OPTIONS.map(({ size, title }) => (
            <Segment key={size} pressed={props.size === size} title={title} onClick={() => props.onSize(size)}>
              {size[0].toUpperCase()}
            </Segment>
          ))}
        </div>
        <div className="relative" onClick={keepClick} {...menuRootProps}>
          <button
            type="button"
            data-testid="sort-button"
            aria-haspopup="menu"
            aria-expanded={props.sortOpen}
            onClick={props.onToggleSort}
            className="inline-flex h-7 items-center gap-1.5 rounded-md border border-border px-2 text-xs text-fg hover:bg-fg/10"
          >
            <ArrowDownUp className="size-3.5" aria-hidden="true" />
            {sort.label}
          </button>
          {props.sortOpen && (
            <MenuList
              testId="sort-menu"
              options={SORT_OPTIONS}
              current={sort}
              label={(o) => o.label}
              onChoose={(o) => props.onSort(o.key)}
            />
          )}
        </div>
        <div className="relative" onClick={keepClick} {...menuRootProps}>
          <button
            type="button"
            title="低解像度フィルター"
            aria-label="低解像度フィルター"
            aria-haspopup="menu"
            aria-expanded={props.lowResOpen}
            onClick={props.onToggleLowRes}
            className={`inline-flex h-7 items-center gap-1 rounded-md border px-2 text-xs ${
              lowResOn ? 'border-accent bg-accent/15 text-fg' : 'border-border text-fg-muted hover:text-fg'
            }`}
          >
            <ScanEye className="size-3.5" aria-hidden="true" />
            {lowResOn && `≤ ${props.maxDimension}`}
          </button>
          {props.lowResOpen && (
            <MenuList
              testId="low-res-menu"
              heading="低解像度を除外"
              options={LOW_RES_VALUES}
              current={LOW_RES_VALUES.find((v) => v === props.maxDimension) ?? null}
              label={lowResLabel}
              onChoose={props.onLowRes}
            />
          )}
        </div>
      </div>
      {props.showChips && (
        <div data-testid="filter-chips" className="mt-2 flex flex-wrap items-center gap-1.5 text-xs">
          <span className="text-fg-muted">絞り込み:</span>
          {props.chips.map((chip) => (
            <span
              key={`${chip.remove.kind}:${chip.label}`}
              data-chip={chip.label}
              className="inline-flex items-center gap-1 rounded-full bg-accent/15 py-0.5 pr-1 pl-2 text-fg"
            >
              {chip.label}
              <button
                type="button"
                title="このフィルターを解除"
                aria-label="このフィルターを解除"
                onClick={() => props.onRemoveChip(chip)}
                className="inline-flex size-4 items-center justify-center rounded-full hover:bg-fg/15"
              >
                <X className="size-3" aria-hidden="true" />
              </button>
            </span>
          ))}
          <button
            type="button"
            title="すべてのフィルターを解除して全ギャラリーを表示"
            onClick={props.onClearAll}
            className="ml-1 rounded px-1.5 py-0.5 text-accent hover:bg-accent/10"
          >
            条件をクリア
          </button>
        </div>
      )}
    </div>
  );
}
