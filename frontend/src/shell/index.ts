// The page's side of the application shell: commands, events, window control, dialogs, shell detection.
export { askShellAgain, detectShell, isInShell, shellTransport, type ShellInfo, type TransportKind } from './detect';
export { downloadDir, openDialog, pickFolder, saveDialog } from './dialogs';
export { listen, onEventStreamLost, onEventStreamResumed, startEventBridge, type EventHandler, type UnlistenFn } from './events';
export { invoke, NO_SHELL_ERROR, type CommandArgs } from './invoke';
export { appWindow, hasWindow, type AppWindow, type PhysicalPosition, type PhysicalSize } from './window';
