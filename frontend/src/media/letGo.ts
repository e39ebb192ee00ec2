// Letting go of a media element's source when React drops the element: a dropped element lives on until
// the script engine collects it, which an idle page may not do for minutes, and while it names its source
// the web process keeps the picture (its file's bytes and the decoded bitmap, tens of megabytes for a
// generator's picture) or the video's player.

/** A ref callback for a media element that also keeps `held` pointing at it while it is on the page. */
export function holdingSource<T extends HTMLImageElement | HTMLMediaElement>(held?: { current: T | null }) {
  return (element: T | null) => {
    if (held) held.current = element;
    return () => {
      if (held && held.current === element) held.current = null;
      letGoOfSource(element);
    };
  };
}

export function letGoOfSource(element: HTMLImageElement | HTMLMediaElement | null): void {
  if (!element) return;
  element.removeAttribute('src');
  // A media element keeps its player and buffers until told to load again without a source.
  if (element instanceof HTMLMediaElement) element.load();
}
