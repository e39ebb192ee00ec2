// The picture's transform: fit, one-to-one and free zoom, the pan, and the percentage the footer shows.
// One session per shown item, shared by the picture view and the zoom controls.
import { createContext, useContext } from 'react';

export const ZOOM_STEP = 0.25;
export const ZOOM_MAX = 5;
export const ZOOM_MIN = 0.2;

export type FitMode = 'fit' | 'actual' | 'custom';
export type ZoomBase = 'fit' | 'actual';

export interface TransformState {
  zoom: number;
  rotation: number;
  fitMode: FitMode;
  zoomBase: ZoomBase;
  fitScale: number | null;
  pan: { x: number; y: number };
  isDragging: boolean;
}

export const INITIAL_TRANSFORM: TransformState = {
  zoom: 1,
  rotation: 0,
  fitMode: 'fit',
  zoomBase: 'fit',
  fitScale: null,
  pan: { x: 0, y: 0 },
  isDragging: false,
};

const twoDecimals = (value: number) => Math.round(value * 100) / 100;

export function zoomIn(zoom: number): number {
  return twoDecimals(Math.min(ZOOM_MAX, zoom + ZOOM_STEP));
}

export function zoomOut(zoom: number): number {
  return twoDecimals(Math.max(ZOOM_MIN, zoom - ZOOM_STEP));
}

export interface Size {
  width: number;
  height: number;
}

/** The scale at which the item fits the view; none while either size is unknown. */
export function fitScaleOf(view: Size, item: Size | null): number | null {
  if (!item || !(item.width > 0) || !(item.height > 0) || !(view.width > 0) || !(view.height > 0)) return null;
  return Math.min(view.width / item.width, view.height / item.height);
}

/** The footer's zoom figure: against the natural size, or against the fitted size. */
export function zoomLabel(state: Pick<TransformState, 'zoom' | 'zoomBase' | 'fitScale'>): string {
  if (state.zoomBase === 'actual') return `${Math.round(state.zoom * 100)}%`;
  if (state.fitScale === null) return '—';
  return `${Math.round(state.fitScale * state.zoom * 100)}%`;
}

/** Panning needs something to move: everything but the plain fitted view. */
export function canPan(state: Pick<TransformState, 'fitMode' | 'zoom'>): boolean {
  return !(state.fitMode === 'fit' && state.zoom === 1);
}

export type TransformAction =
  | { type: 'fit' }
  | { type: 'actual' }
  | { type: 'toggleFit' }
  | { type: 'zoomIn' }
  | { type: 'zoomOut' }
  | { type: 'fitScale'; value: number | null }
  | { type: 'panBy'; dx: number; dy: number }
  | { type: 'dragging'; value: boolean }
  | { type: 'reset' };

export function transformReducer(state: TransformState, action: TransformAction): TransformState {
  switch (action.type) {
    case 'fit':
      return { ...state, fitMode: 'fit', zoomBase: 'fit', zoom: 1, pan: { x: 0, y: 0 } };
    case 'actual':
      return { ...state, fitMode: 'actual', zoomBase: 'actual', zoom: 1, pan: { x: 0, y: 0 } };
    case 'toggleFit':
      return transformReducer(state, { type: state.fitMode === 'actual' ? 'fit' : 'actual' });
    case 'zoomIn':
      return { ...state, fitMode: 'custom', zoom: zoomIn(state.zoom) };
    case 'zoomOut':
      return { ...state, fitMode: 'custom', zoom: zoomOut(state.zoom) };
    case 'fitScale':
      return state.fitScale === action.value ? state : { ...state, fitScale: action.value };
    case 'panBy':
      return { ...state, pan: { x: state.pan.x + action.dx, y: state.pan.y + action.dy } };
    case 'dragging':
      return state.isDragging === action.value ? state : { ...state, isDragging: action.value };
    case 'reset':
      return INITIAL_TRANSFORM;
  }
}

export interface TransformSession {
  state: TransformState;
  dispatch: (action: TransformAction) => void;
}

export const TransformContext = createContext<TransformSession | null>(null);

export const TRANSFORM_REQUIRED = 'Viewer transform requires ViewerTransformSession';

export function useViewerTransform(): TransformSession {
  const session = useContext(TransformContext);
  if (!session) throw new Error(TRANSFORM_REQUIRED);
  return session;
}

/** The CSS transform of the media: the pan, the zoom and the rotation. */
export function mediaTransform(state: TransformState): string {
  return `translate(${state.pan.x}px, ${state.pan.y}px) scale(${state.zoom}) rotate(${state.rotation}deg)`;
}
