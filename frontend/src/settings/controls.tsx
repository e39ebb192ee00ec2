// The settings page's building blocks: sections, a choice of options and an on/off switch.
import type { ReactNode } from 'react';

export function Section({ heading, note, children }: { heading: string; note?: string; children: ReactNode }) {
  return (
    <section className="rounded-xl border border-border bg-surface p-5" aria-label={heading}>
      <h2 className="text-base font-semibold text-fg">{heading}</h2>
      {note && <p className="mt-1 text-sm text-fg-muted">{note}</p>}
      <div className="mt-4">{children}</div>
    </section>
  );
}

export interface ChoiceOption<T extends string> {
  value: T;
  label: string;
}

export function Choice<T extends string>({
  label,
  options,
  value,
  onChoose,
}: {
  label: string;
  options: readonly ChoiceOption<T>[];
  value: T;
  onChoose: (value: T) => void;
}) {
  return (
    <div role="radiogroup" aria-label={label} className="inline-flex flex-wrap gap-1 rounded-lg border border-border bg-bg p-1">
      {options.map((option) => {
        const selected = option.value === value;
        return (
          <button
            key={option.value}
            type="button"
            role="radio"
            aria-checked={selected}
            onClick={() => onChoose(option.value)}
            className={`rounded-md px-3 py-1.5 text-sm transition-colors ${
              selected ? 'bg-accent text-white shadow-sm' : 'text-fg-muted hover:bg-fg/10 hover:text-fg'
            }`}
          >
            {option.label}
          </button>
        );
      })}
    </div>
  );
}

export function Switch({ label, checked, onToggle }: { label: string; checked: boolean; onToggle: () => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      onClick={onToggle}
      className={`relative inline-flex h-6 w-11 shrink-0 items-center rounded-full transition-colors focus-visible:ring-2 focus-visible:ring-accent focus-visible:outline-none ${
        checked ? 'bg-accent' : 'bg-fg/25'
      }`}
    >
      <span
        className={`inline-block size-5 rounded-full bg-white shadow transition-transform ${checked ? 'translate-x-5.5' : 'translate-x-0.5'}`}
      />
    </button>
  );
}

export function ActionButton({
  label,
  busyLabel,
  title,
  busy,
  onRun,
}: {
  label: string;
  busyLabel: string;
  title?: string;
  busy: boolean;
  onRun: () => void;
}) {
  return (
    <button
      type="button"
      title={title}
      disabled={busy}
      aria-busy={busy}
      onClick={onRun}
      className="inline-flex items-center justify-center rounded-lg border border-border bg-bg px-4 py-2 text-sm font-medium text-fg hover:bg-fg/10 disabled:cursor-wait disabled:opacity-60"
    >
      {busy ? busyLabel : label}
    </button>
  );
}
