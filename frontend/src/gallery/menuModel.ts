// The tile's context menu as rules: where it opens, which entries an item gets, what the prompt and
// workflow entries copy, when the pointer has left it, and what Escape and Delete do in the gallery.
import { isArchiveEntry, type AiMetadata, type GalleryItem } from '../media/types';

export const MENU_WIDTH_ROOM = 200;
export const MENU_HEIGHT_ROOM = 320;
export const MENU_LEAVE_SLACK_PX = 15;

/** The menu's top-left corner: at the pointer, kept 200 px from the right and 320 px from the bottom. */
export function menuPosition(x: number, y: number, windowWidth: number, windowHeight: number): { x: number; y: number } {
  return { x: Math.min(x, windowWidth - MENU_WIDTH_ROOM), y: Math.min(y, windowHeight - MENU_HEIGHT_ROOM) };
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

function inside(box: Box, x: number, y: number, slack: number): boolean {
  return x >= box.left - slack && x <= box.right + slack && y >= box.top - slack && y <= box.bottom + slack;
}

/**
 * Follows the pointer: the menu closes once the pointer, having been over the tile or the menu, is outside
 * both widened by 15 px.
 */
export class PointerLeave {
  private entered = false;

  /** Answers true when the menu should close. */
  move(x: number, y: number, boxes: readonly (Box | null)[]): boolean {
    const known = boxes.filter((box): box is Box => box !== null);
    if (known.some((box) => inside(box, x, y, 0))) this.entered = true;
    if (!this.entered) return false;
    return !known.some((box) => inside(box, x, y, MENU_LEAVE_SLACK_PX));
  }
}

export type MenuAction =
  | 'open-default'
  | 'open-archive'
  | 'open-comic'
  | 'reveal'
  | 'favorite'
  | 'copy-file'
  | 'copy-path'
  | 'copy-prompt'
  | 'copy-workflow'
  | 'delete'
  | 'open-viewer'
  | 'download'
  | 'save-as'
  | 'copy-image';

/** An entry with a busy label stays open under that label while its action works, and closes after it. */
export type MenuEntry = { action: MenuAction; label: string; busyLabel?: string } | 'separator';

export interface MenuOptions {
  /** The setting `archive_default_comic_mode`. */
  archiveComicDefault: boolean;
  /** Whether the page can read lists as comics; the comic entries are left out without it. */
  comicAvailable: boolean;
  /** Whether the page can open archives (as a gallery or a comic); without it the archive entry is left out. */
  archiveAvailable: boolean;
}

const isPictureOrVideo = (item: GalleryItem) => item.media_type === 'image' || item.media_type === 'video';

export function menuEntries(item: GalleryItem, options: MenuOptions): MenuEntry[] {
  const entries: MenuEntry[] = [];
  const comic = options.comicAvailable && isPictureOrVideo(item);
  if (isArchiveEntry(item)) {
    entries.push({ action: 'open-viewer', label: 'ビューアーで開く' });
    if (comic) entries.push({ action: 'open-comic', label: 'コミックモードで開く' });
    entries.push('separator');
    entries.push({ action: 'download', label: 'ダウンロード' }, { action: 'save-as', label: '名前を付けて保存...' });
    entries.push('separator');
    entries.push(
      { action: 'copy-image', label: '画像のコピー', busyLabel: 'コピー中...' },
      { action: 'copy-prompt', label: 'プロンプトのコピー' },
      { action: 'copy-workflow', label: 'ワークフローのコピー' },
    );
    return entries;
  }
  entries.push({ action: 'open-default', label: '開く' });
  if (item.media_type === 'archive' && options.archiveAvailable) {
    // The other way than a click on the tile: the entry list when the click reads, the reader otherwise.
    entries.push(
      options.archiveComicDefault
        ? { action: 'open-archive', label: 'ギャラリーで開く' }
        : { action: 'open-comic', label: 'コミックモードで開く' },
    );
  }
  if (comic) entries.push({ action: 'open-comic', label: 'コミックモードで開く' });
  entries.push({ action: 'reveal', label: 'フォルダで開く' }, 'separator');
  if (!item.is_temp) {
    entries.push({ action: 'favorite', label: item.is_favorite ? 'お気に入りを解除' : 'お気に入りに追加' }, 'separator');
  }
  entries.push(
    { action: 'copy-file', label: 'コピー' },
    { action: 'copy-path', label: 'パスのコピー' },
    { action: 'copy-prompt', label: 'プロンプトのコピー' },
    { action: 'copy-workflow', label: 'ワークフローのコピー' },
    'separator',
    { action: 'delete', label: '削除' },
  );
  return entries;
}

/** The prompt and workflow entries need stored generation metadata. */
export function copyEntryState(item: GalleryItem, action: 'copy-prompt' | 'copy-workflow'): { enabled: boolean; title: string } {
  const enabled = item.has_metadata === 3;
  if (action === 'copy-prompt') return { enabled, title: enabled ? 'AIプロンプトをクリップボードにコピー' : 'AIメタデータがありません' };
  return { enabled, title: enabled ? 'ComfyUI / WebUI ワークフローデータをコピー' : 'ワークフロー情報がありません' };
}

const text = (value: string | null | undefined): string | null => (typeof value === 'string' && value !== '' ? value : null);

/**
 * The text a copy entry writes: the item's own field first, else the fetched metadata's field, else its
 * raw parameter text. The metadata is fetched only when the item lacks the field; null copies nothing.
 */
export async function metadataCopyText(
  item: GalleryItem,
  action: 'copy-prompt' | 'copy-workflow',
  fetchMetadata: () => Promise<AiMetadata | null>,
): Promise<string | null> {
  const field = action === 'copy-prompt' ? 'positive_prompt' : 'raw_workflow_json';
  const own = text(item.metadata?.[field]);
  if (own !== null) return own;
  const fetched = await fetchMetadata();
  if (!fetched) return null;
  return text(fetched[field]) ?? text(fetched.raw_parameters_text);
}

export type HeaderMenu = 'sort' | 'lowRes' | 'calendar' | 'subfolder';

/** The gallery's menus: the header's (one open at a time) and the tile menu with what opened it. */
export interface GalleryMenus<Context> {
  sort: boolean;
  lowRes: boolean;
  calendar: boolean;
  subfolder: boolean;
  context: Context | null;
}

export const CLOSED_MENUS: GalleryMenus<never> = { sort: false, lowRes: false, calendar: false, subfolder: false, context: null };

/** A press on a header button: its menu opens alone, or closes when it was open. */
export function toggledMenu<C>(menus: GalleryMenus<C>, menu: HeaderMenu): GalleryMenus<C> {
  return { ...CLOSED_MENUS, [menu]: !menus[menu] };
}

export function anyHeaderMenuOpen<C>(menus: GalleryMenus<C>): boolean {
  return menus.sort || menus.lowRes || menus.calendar || menus.subfolder;
}

/** A click elsewhere closes the header's menus and leaves the tile menu; the same object when none was open. */
export function withoutHeaderMenus<C>(menus: GalleryMenus<C>): GalleryMenus<C> {
  return anyHeaderMenuOpen(menus) ? { ...menus, sort: false, lowRes: false, calendar: false, subfolder: false } : menus;
}

/** The gallery's menus as Escape sees them. */
export function openMenusOf<C>(menus: GalleryMenus<C>): OpenMenus {
  return {
    contextMenu: menus.context !== null,
    lowResMenu: menus.lowRes,
    sortMenu: menus.sort,
    calendar: menus.calendar,
    subfolderMenu: menus.subfolder,
  };
}

/** Which menus are open, for Escape. */
export interface OpenMenus {
  contextMenu: boolean;
  lowResMenu: boolean;
  sortMenu: boolean;
  calendar: boolean;
  subfolderMenu: boolean;
}

export type EscapeAction = 'close-menus' | 'clear-selection' | 'close-archive' | null;

/** Escape closes every open menu first, then clears the selection, then leaves an archive session. */
export function escapeAction(menus: OpenMenus, selectionSize: number, archiveSession: boolean): EscapeAction {
  if (menus.contextMenu || menus.lowResMenu || menus.sortMenu || menus.calendar || menus.subfolderMenu) return 'close-menus';
  if (selectionSize > 0) return 'clear-selection';
  if (archiveSession) return 'close-archive';
  return null;
}

/** Delete deletes the selection, and only from the gallery itself (not while the viewer shows an item). */
export function deletesSelection(selectionSize: number, viewerOpen: boolean): boolean {
  return selectionSize > 0 && !viewerOpen;
}
