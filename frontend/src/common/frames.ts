// Waiting for the screen: what the page's last render committed is on screen once the next frame has run.

/** Runs `run` in a task of its own after the next frame, so that input queued meanwhile is handled first. */
export function afterNextFrame(run: () => void): void {
  if (typeof requestAnimationFrame !== 'function') setTimeout(run, 0);
  else requestAnimationFrame(() => setTimeout(run, 0));
}
