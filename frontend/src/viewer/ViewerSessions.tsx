// The two sessions of one shown item: the transform (shared by the media and the zoom controls) and the
// video (shared by the video element and its controls). Both start afresh with every item.
import { useCallback, useMemo, useReducer, useRef, useState, type ReactNode } from 'react';
import { INITIAL_TRANSFORM, TransformContext, transformReducer } from './transform';
import { afterMuteToggle, INITIAL_VIDEO, seekTarget, VideoContext, type VideoPlayer, type VideoState } from './videoSession';

export function ViewerTransformSession({ children }: { children: ReactNode }) {
  const [state, dispatch] = useReducer(transformReducer, INITIAL_TRANSFORM);
  const session = useMemo(() => ({ state, dispatch }), [state]);
  return <TransformContext.Provider value={session}>{children}</TransformContext.Provider>;
}

/** What the video element hands its session: itself, and a call after each of its own changes. */
export interface VideoBinding {
  attach: (element: HTMLVideoElement | null) => void;
  sync: () => void;
}

export function ViewerVideoSession({ children }: { children: (binding: VideoBinding) => ReactNode }) {
  const element = useRef<HTMLVideoElement | null>(null);
  const [state, setState] = useState<VideoState>(INITIAL_VIDEO);

  const sync = useCallback(() => {
    const video = element.current;
    if (!video) return;
    setState((old) => {
      const next: VideoState = {
        isPlaying: !video.paused,
        currentTime: video.currentTime,
        duration: Number.isFinite(video.duration) ? video.duration : 0,
        volume: video.volume,
        isMuted: video.muted,
        isLooping: video.loop,
        playbackRate: video.playbackRate,
      };
      return (Object.keys(next) as (keyof VideoState)[]).every((key) => old[key] === next[key]) ? old : next;
    });
  }, []);

  const player = useMemo<VideoPlayer>(() => {
    const withVideo = (act: (video: HTMLVideoElement) => void) => () => {
      if (element.current) act(element.current);
    };
    const after = (act: (video: HTMLVideoElement) => void) => (video: HTMLVideoElement) => {
      act(video);
      sync();
    };
    return {
      togglePlay: withVideo(after((video) => (video.paused ? void video.play()?.catch(() => {}) : video.pause()))),
      seek: (time) => withVideo(after((video) => (video.currentTime = time)))(),
      seekRelative: (delta) => withVideo(after((video) => (video.currentTime = seekTarget(video.currentTime, delta, video.duration))))(),
      setVolume: (volume) =>
        withVideo(
          after((video) => {
            video.volume = volume;
            video.muted = volume === 0;
          }),
        )(),
      toggleMute: withVideo(
        after((video) => {
          const next = afterMuteToggle({ isMuted: video.muted, volume: video.volume });
          video.volume = next.volume;
          video.muted = next.isMuted;
        }),
      ),
      toggleLoop: withVideo(after((video) => (video.loop = !video.loop))),
      setPlaybackRate: (rate) => withVideo(after((video) => (video.playbackRate = rate)))(),
      restart: withVideo(
        after((video) => {
          video.currentTime = 0;
          void video.play()?.catch(() => {});
        }),
      ),
    };
  }, [sync]);

  const attach = useCallback(
    (video: HTMLVideoElement | null) => {
      element.current = video;
      if (video) sync();
    },
    [sync],
  );
  const binding = useMemo(() => ({ attach, sync }), [attach, sync]);
  const session = useMemo(() => ({ state, player }), [state, player]);
  return <VideoContext.Provider value={session}>{children(binding)}</VideoContext.Provider>;
}
