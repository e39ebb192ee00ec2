// The layout of the page: title bar on top, sidebar and gallery below, full-page overlays above them.
import type { ReactNode } from 'react';

interface Props {
  titleBar?: ReactNode;
  sidebar?: ReactNode;
  overlays?: ReactNode;
  /** The gallery's area: the boot screens while booting, the gallery once ready. */
  children?: ReactNode;
}

export function AppFrame({ titleBar, sidebar, overlays, children }: Props) {
  return (
    <div className="relative flex h-full flex-col bg-bg text-fg">
      {titleBar}
      <div className="flex min-h-0 flex-1">
        {sidebar}
        <main className="relative min-w-0 flex-1 overflow-hidden" aria-label="ギャラリー">
          {children}
        </main>
      </div>
      {overlays}
    </div>
  );
}
