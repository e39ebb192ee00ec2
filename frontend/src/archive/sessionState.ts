// The archive session's bookkeeping as one reducer: the open session, the normal gallery held aside,
// the reset flag and the open generation that drops late answers of superseded opens.
import type { GalleryItem } from '../media/types';
import type { NormalModeState } from './normalState';

export interface ActiveArchiveSession {
  id: string;
  path: string;
  name: string;
  items: GalleryItem[];
  isLoading: boolean;
}

export interface ArchiveSessionState {
  session: ActiveArchiveSession | null;
  normal: NormalModeState | null;
  /** Set by a reset of the archive's history: leaving or switching then saves no view state. */
  resetFlag: boolean;
  generation: number;
  pendingId: string | null;
}

export const INITIAL_SESSION_STATE: ArchiveSessionState = { session: null, normal: null, resetFlag: false, generation: 0, pendingId: null };

export type ArchiveSessionAction =
  | { type: 'open-requested'; id: string }
  | { type: 'normal-captured'; normal: NormalModeState }
  | { type: 'session-started'; id: string; path: string; name: string }
  | { type: 'entries-arrived'; generation: number; items: GalleryItem[] }
  | { type: 'open-settled'; generation: number }
  | { type: 'left' }
  | { type: 'reset'; items: GalleryItem[] }
  | { type: 'view-changed' }
  | { type: 'items-updated'; update: (items: GalleryItem[]) => GalleryItem[] }
  | { type: 'disposed' };

export function archiveSessionReducer(state: ArchiveSessionState, action: ArchiveSessionAction): ArchiveSessionState {
  switch (action.type) {
    case 'open-requested':
      if (state.pendingId !== null) return state;
      return { ...state, pendingId: action.id, generation: state.generation + 1 };
    case 'normal-captured':
      // Switching between archives keeps the state captured on the first entry.
      return state.normal ? state : { ...state, normal: action.normal };
    case 'session-started':
      return { ...state, resetFlag: false, session: { id: action.id, path: action.path, name: action.name, items: [], isLoading: true } };
    case 'entries-arrived':
      if (action.generation !== state.generation || !state.session) return state;
      return { ...state, session: { ...state.session, items: action.items, isLoading: false } };
    case 'open-settled':
      return action.generation === state.generation ? { ...state, pendingId: null } : state;
    case 'left':
      return { session: null, normal: null, resetFlag: false, generation: state.generation + 1, pendingId: null };
    case 'reset':
      if (!state.session) return state;
      return { ...state, resetFlag: true, session: { ...state.session, items: action.items } };
    case 'view-changed':
      return state.resetFlag ? { ...state, resetFlag: false } : state;
    case 'items-updated':
      if (!state.session) return state;
      return { ...state, session: { ...state.session, items: action.update(state.session.items) } };
    case 'disposed':
      return { ...state, generation: state.generation + 1 };
    default:
      return state;
  }
}
