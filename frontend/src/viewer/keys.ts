// The viewer's keys: what a key press means where it was pressed.

export type ViewerKeyAction =
  | 'leaveText'
  | 'close'
  | 'previous'
  | 'next'
  | 'delete'
  | 'toggleInfo'
  | 'toggleFit'
  | 'togglePlay'
  | 'seekBack'
  | 'seekForward'
  | 'toggleMute';

export interface KeyContext {
  key: string;
  /** The key was pressed in an input or a text area. */
  inField: boolean;
  /** The text view holds the focus (its own scrolling). */
  textFocused: boolean;
  /** A video plays here (also a video-cover archive). */
  video: boolean;
  /** The media can be fitted or shown one to one (pictures and videos). */
  zoomable: boolean;
}

const VIDEO_KEYS: Record<string, ViewerKeyAction> = {
  ' ': 'togglePlay',
  j: 'seekBack',
  J: 'seekBack',
  l: 'seekForward',
  L: 'seekForward',
  m: 'toggleMute',
  M: 'toggleMute',
};

export function viewerKeyAction({ key, inField, textFocused, video, zoomable }: KeyContext): ViewerKeyAction | null {
  // Escape works even while typing in a field.
  if (key === 'Escape') return textFocused ? 'leaveText' : 'close';
  if (inField) return null;
  switch (key) {
    case 'ArrowLeft':
      return 'previous';
    case 'ArrowRight':
      return 'next';
    case 'Delete':
      return 'delete';
    case 'i':
    case 'I':
      return 'toggleInfo';
    case 'f':
    case 'F':
      return zoomable ? 'toggleFit' : null;
  }
  return video ? (VIDEO_KEYS[key] ?? null) : null;
}

export function isField(target: EventTarget | null): boolean {
  return target instanceof HTMLElement && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA');
}
