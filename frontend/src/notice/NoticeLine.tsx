// The status line that shows the page's current notice.
import { useSyncExternalStore } from 'react';
import type { NoticeController } from './notices';

export function NoticeLine({ notices }: { notices: NoticeController }) {
  const message = useSyncExternalStore(notices.subscribe, notices.get);
  return (
    <div className="pointer-events-none absolute inset-x-0 bottom-6 z-50 flex justify-center px-4" aria-live="polite">
      {message !== null && (
        <p
          role="status"
          className="pointer-events-auto max-w-xl rounded-lg border border-border bg-surface px-4 py-2 text-sm text-fg shadow-lg"
        >
          {message}
        </p>
      )}
    </div>
  );
}
