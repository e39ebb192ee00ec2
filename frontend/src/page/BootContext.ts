// Access to the page's one boot controller for the views that take part in the boot (the gallery).
import { createContext, useContext } from 'react';
import type { BootController } from './boot';

export const BootContext = createContext<BootController | null>(null);

export function useBootController(): BootController {
  const boot = useContext(BootContext);
  if (!boot) throw new Error('useBootController outside the page root');
  return boot;
}
