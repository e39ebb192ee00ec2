// The root's hold on the analysis status: one model for the page's lifetime, its state as React state.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import type { AnalysisClient } from './client';
import { AnalysisStatusModel, type AnalysisStatus } from './statusModel';

export interface AnalysisStatusView extends AnalysisStatus {
  toggle: () => void;
  /** Tells whether a folder of the sidebar is being added. */
  setRegistering: (active: boolean) => void;
}

export function useAnalysisStatus(
  client: AnalysisClient,
  inShell: () => Promise<boolean>,
  onScanComplete: () => void,
  onActivity: (active: boolean) => void,
): AnalysisStatusView {
  const callbacks = useRef({ onScanComplete, onActivity });
  callbacks.current = { onScanComplete, onActivity };
  const [model] = useState(
    () =>
      new AnalysisStatusModel(client, {
        onScanComplete: () => callbacks.current.onScanComplete(),
        onActivity: (active) => callbacks.current.onActivity(active),
      }),
  );
  useEffect(() => {
    void model.start(inShell);
    return () => model.stop();
  }, [model, inShell]);
  const state = useSyncExternalStore(model.subscribe, model.get);
  return { ...state, toggle: () => void model.toggle(), setRegistering: model.setRegistering };
}
