// One picture of the viewer, loaded from its media URL: shown at once when decoded ahead, else decoded on
// load; a spinner only after 180 ms of loading; on failure a message with a manual retry.
import { ImageOff, Loader2, RotateCcw } from 'lucide-react';
import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { useLatest } from '../common/useLatest';
import { holdingSource } from './letGo';
import { withKey } from './mediaUrls';
import { decodedPictures, decodePicture } from './pictureRegistry';

export const SPINNER_DELAY_MS = 180;

export type PicturePhase = 'loading' | 'ready' | 'error';

/** The URL of the n-th manual retry of the same picture. */
export function retryUrl(url: string, attempt: number): string {
  return attempt > 0 ? withKey(url, 'retry', String(attempt)) : url;
}

interface Props {
  url: string;
  fileName: string;
  className?: string;
  style?: CSSProperties;
  /** Told the natural size once the picture has loaded. */
  onNaturalSize?: (size: { width: number; height: number }) => void;
  /** Instead of the message and retry: the owner removes the picture. */
  onFailed?: () => void;
  /** Told once the picture is drawn or has failed to load. */
  onSettled?: () => void;
  onDoubleClick?: () => void;
}

export function ViewerPicture({ url: baseUrl, fileName, className, style, onNaturalSize, onFailed, onSettled, onDoubleClick }: Props) {
  const [attempt, setAttempt] = useState(0);
  const url = retryUrl(baseUrl, attempt);
  const [readyUrl, setReadyUrl] = useState<string | null>(null);
  const [errorUrl, setErrorUrl] = useState<string | null>(null);
  const [spinner, setSpinner] = useState(false);
  const element = useRef<HTMLImageElement>(null);
  // Stable, so that React lets go of an element only when it drops it.
  const [attach] = useState(() => holdingSource(element));

  // Another item is another picture: its retries start again.
  useEffect(() => {
    setAttempt(0);
  }, [baseUrl]);

  const phase: PicturePhase = readyUrl === url || decodedPictures.isReady(url) ? 'ready' : errorUrl === url ? 'error' : 'loading';

  const settled = useLatest(onSettled);
  useEffect(() => {
    if (phase !== 'loading') settled.current?.();
  }, [phase, url, settled]);

  useEffect(() => {
    setSpinner(false);
    if (phase !== 'loading') return;
    const timer = setTimeout(() => setSpinner(true), SPINNER_DELAY_MS);
    return () => clearTimeout(timer);
  }, [phase, url]);

  useEffect(() => {
    const img = element.current;
    return () => {
      if (img) decodedPictures.unregister(url, img);
    };
  }, [url]);

  const onLoad = () => {
    const img = element.current;
    if (!img) return;
    const shown = url;
    const decoded = decodedPictures.isReady(shown) ? Promise.resolve() : decodePicture(img).catch(() => {});
    void decoded.then(() => {
      if (element.current !== img || retryUrl(baseUrl, attempt) !== shown) return;
      decodedPictures.register(shown, img, true);
      setReadyUrl(shown);
      if (img.naturalWidth > 0) onNaturalSize?.({ width: img.naturalWidth, height: img.naturalHeight });
    });
  };

  const onError = () => {
    setErrorUrl(url);
    onFailed?.();
  };

  if (phase === 'error' && !onFailed) {
    return (
      <div className="flex flex-col items-center gap-3 text-center text-white/80" data-viewer-error="">
        <ImageOff className="size-10 text-danger" aria-hidden="true" />
        <p className="text-sm">画像を読み込めませんでした</p>
        <p className="max-w-md text-xs break-all text-white/60">{fileName}</p>
        <button
          type="button"
          onClick={() => setAttempt((n) => n + 1)}
          className="inline-flex items-center gap-1.5 rounded-md bg-white/10 px-3 py-1.5 text-sm text-white hover:bg-white/20"
        >
          <RotateCcw className="size-4" aria-hidden="true" />
          再試行
        </button>
      </div>
    );
  }

  return (
    <>
      <img
        ref={attach}
        key={url}
        src={url}
        alt={fileName}
        draggable={false}
        decoding="async"
        onLoad={onLoad}
        onError={onError}
        onDoubleClick={onDoubleClick}
        data-viewer-picture={phase}
        className={className}
        style={{ ...style, opacity: phase === 'ready' ? 1 : 0 }}
      />
      {phase === 'loading' && spinner && (
        <div
          className="pointer-events-none absolute inset-0 flex flex-col items-center justify-center gap-2 text-white/80"
          role="status"
          data-viewer-spinner=""
        >
          <Loader2 className="size-8 animate-spin" aria-hidden="true" />
          <span className="text-xs">{fileName} を読み込み中</span>
        </div>
      )}
    </>
  );
}
