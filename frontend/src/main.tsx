// Entry of the page: the shell bridge, the error logger and the input guard first, then the page root.
import * as React from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { BootController } from './page/boot';
import { installErrorLogger } from './page/errorLogger';
import { installInputGuard } from './common/inputGuard';
import { RenderErrorBoundary } from './frame/RenderErrorBoundary';
import { invoke, isInShell, startEventBridge } from './shell';
import './index.css';

// Only development builds of React can name the components that rendered.
const captureOwnerStack = (React as { captureOwnerStack?: () => string | null }).captureOwnerStack;

startEventBridge();
installErrorLogger({
  target: window,
  console,
  ownerStack: () => captureOwnerStack?.() ?? null,
  send: async (logEntry) => {
    // A plain browser has no log to write to.
    if (await isInShell()) await invoke('write_error_log', { logEntry });
  },
});
installInputGuard(window);

const boot = new BootController({ invoke, inShell: isInShell });
window.addEventListener('pagehide', () => boot.dispose());
const reload = () => window.location.reload();

const rootElement = document.getElementById('root');
if (!rootElement) throw new Error('the page has no root element');
createRoot(rootElement).render(
  <RenderErrorBoundary onReload={reload}>
    <App boot={boot} reload={reload} />
  </RenderErrorBoundary>,
);
