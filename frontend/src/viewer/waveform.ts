// The audio view's waveform: 64 rounded bars whose heights follow from the file's size, drawn on a
// 400 × 60 canvas in the accent colour while playing.

export const WAVEFORM_WIDTH = 400;
export const WAVEFORM_HEIGHT = 60;
export const WAVEFORM_BARS = 64;
const RADIUS = 4;

export interface Bar {
  x: number;
  y: number;
  width: number;
  height: number;
}

export function waveformBars(fileSize: number): Bar[] {
  const size = Number.isFinite(fileSize) && fileSize > 0 ? Math.floor(fileSize) : 0;
  const pitch = WAVEFORM_WIDTH / WAVEFORM_BARS;
  const bars: Bar[] = [];
  for (let k = 0; k < WAVEFORM_BARS; k++) {
    const v = (size + 37 * k) % 100;
    const height = (Math.sin(0.2 * k) * 0.4 + 0.6) * (v / 100) * 40 + 10;
    bars.push({ x: k * pitch + 2, y: (WAVEFORM_HEIGHT - height) / 2, width: pitch - 4, height });
  }
  return bars;
}

export function drawWaveform(context: CanvasRenderingContext2D, bars: readonly Bar[], colour: string): void {
  context.clearRect(0, 0, WAVEFORM_WIDTH, WAVEFORM_HEIGHT);
  context.fillStyle = colour;
  for (const bar of bars) {
    context.beginPath();
    if (typeof context.roundRect === 'function') context.roundRect(bar.x, bar.y, bar.width, bar.height, RADIUS);
    else context.rect(bar.x, bar.y, bar.width, bar.height);
    context.fill();
  }
}
