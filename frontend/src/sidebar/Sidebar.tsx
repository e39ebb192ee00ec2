// The page's sidebar: the media folders, the temporary previews and the filters, wide or as a strip of icons.
import { useSyncExternalStore, type ReactNode } from 'react';
import type { MetadataScanProgress } from '../analysis/progress';
import type { FolderViewsController } from '../folders/controller';
import { MediaFolderList } from './MediaFolderList';
import { TempPreviewList } from './TempPreviewList';

interface Props {
  controller: FolderViewsController;
  open: boolean;
  progress: MetadataScanProgress | null;
  paused: boolean;
  /** The filters, below the folder lists. */
  filters?: ReactNode;
}

export function Sidebar({ controller, open, progress, paused, filters }: Props) {
  const state = useSyncExternalStore(controller.subscribe, controller.get);
  return (
    <aside
      aria-label="サイドバー"
      data-sidebar={open ? 'open' : 'closed'}
      className={`flex shrink-0 flex-col overflow-y-auto border-r border-border bg-surface ${open ? 'w-64' : 'w-12'}`}
    >
      <MediaFolderList controller={controller} state={state} open={open} progress={progress} paused={paused} />
      <div className="mx-2 border-t border-border" />
      <TempPreviewList controller={controller} state={state} open={open} />
      {filters && <div className="mx-2 border-t border-border" />}
      {filters}
    </aside>
  );
}
