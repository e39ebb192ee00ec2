// A small square button that shows only an icon, titled for the pointer and named for screen readers.
import type { ReactNode } from 'react';

interface Props {
  title: string;
  /** The accessible name when it differs from the title. */
  label?: string;
  onClick: () => void;
  size?: 'sm' | 'md';
  pressed?: boolean;
  children: ReactNode;
}

export function IconButton({ title, label, onClick, size = 'md', pressed, children }: Props) {
  return (
    <button
      type="button"
      title={title}
      aria-label={label ?? title}
      aria-pressed={pressed}
      onClick={onClick}
      className={`inline-flex shrink-0 items-center justify-center rounded-md text-fg-muted hover:bg-fg/10 hover:text-fg ${
        size === 'sm' ? 'size-7' : 'size-8'
      }`}
    >
      {children}
    </button>
  );
}
