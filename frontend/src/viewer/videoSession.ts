// The video's playing state shared by the video element and its controls, and the small rules of the
// controls: the time text, the speed cycle, relative seeks and unmuting.
import { createContext, useContext } from 'react';

export const SPEEDS = [1, 1.25, 1.5, 2, 0.5] as const;
export const SEEK_STEP_SECONDS = 5;
export const UNMUTE_VOLUME = 0.5;

export interface VideoState {
  isPlaying: boolean;
  currentTime: number;
  duration: number;
  volume: number;
  isMuted: boolean;
  isLooping: boolean;
  playbackRate: number;
}

export const INITIAL_VIDEO: VideoState = {
  isPlaying: true,
  currentTime: 0,
  duration: 0,
  volume: 1,
  isMuted: false,
  isLooping: true,
  playbackRate: 1,
};

export interface VideoPlayer {
  togglePlay: () => void;
  seek: (time: number) => void;
  seekRelative: (delta: number) => void;
  setVolume: (volume: number) => void;
  toggleMute: () => void;
  toggleLoop: () => void;
  setPlaybackRate: (rate: number) => void;
  restart: () => void;
}

export interface VideoSession {
  state: VideoState;
  player: VideoPlayer;
}

export const VideoContext = createContext<VideoSession | null>(null);

export const VIDEO_REQUIRED = 'Viewer video controls require ViewerVideoSession';

export function useViewerVideo(): VideoSession {
  const session = useContext(VideoContext);
  if (!session) throw new Error(VIDEO_REQUIRED);
  return session;
}

const two = (n: number) => String(n).padStart(2, '0');

/** Minutes and seconds, or hours first from one hour on; "00:00" for a time that is no time. */
export function formatTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '00:00';
  const whole = Math.floor(seconds);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  return h > 0 ? `${two(h)}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

export function nextSpeed(rate: number): number {
  const at = SPEEDS.indexOf(rate as (typeof SPEEDS)[number]);
  return SPEEDS[(at + 1) % SPEEDS.length];
}

export function seekTarget(current: number, delta: number, duration: number): number {
  const end = Number.isFinite(duration) && duration > 0 ? duration : 0;
  return Math.min(end, Math.max(0, current + delta));
}

/** The volume and mute flag after the mute button: unmuting brings back the old volume, or half of it. */
export function afterMuteToggle(state: Pick<VideoState, 'isMuted' | 'volume'>): { isMuted: boolean; volume: number } {
  if (state.isMuted || state.volume === 0) return { isMuted: false, volume: state.volume > 0 ? state.volume : UNMUTE_VOLUME };
  return { isMuted: true, volume: state.volume };
}

export type VolumeIcon = 'muted' | 'low' | 'high';

export function volumeIcon(state: Pick<VideoState, 'isMuted' | 'volume'>): VolumeIcon {
  if (state.isMuted || state.volume === 0) return 'muted';
  return state.volume < 0.5 ? 'low' : 'high';
}
