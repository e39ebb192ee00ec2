// Keeps the page's colours in step with the theme setting and, for "system", with the desktop.
import { useEffect } from 'react';
import type { Theme } from './settings';

const DARK_QUERY = '(prefers-color-scheme: dark)';

export function applyTheme(root: HTMLElement, theme: Theme, systemDark: boolean): void {
  const dark = theme === 'dark' || (theme === 'system' && systemDark);
  root.classList.toggle('dark', dark);
}

export function useDocumentTheme(theme: Theme): void {
  useEffect(() => {
    const root = document.documentElement;
    const media = typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null;
    const apply = () => applyTheme(root, theme, media?.matches ?? false);
    apply();
    if (theme !== 'system' || !media) return;
    media.addEventListener('change', apply);
    return () => media.removeEventListener('change', apply);
  }, [theme]);
}
