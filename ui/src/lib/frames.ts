/**
 * Passes on the latest of a burst of values at most once per animation frame,
 * so a fast stream (download progress, one message per chunk) redraws the page
 * at screen rate instead of once per message.
 */
export interface FrameCoalescer<T> {
  /** Remembers the value and, unless one is already due, schedules a frame to apply it. */
  push(value: T): void;
  /** Drops a value not yet applied; later pushes are ignored. */
  stop(): void;
}

export function coalesceToFrames<T>(apply: (value: T) => void): FrameCoalescer<T> {
  let latest: T;
  let frame: number | null = null;
  let stopped = false;
  return {
    push(value) {
      if (stopped) return;
      latest = value;
      frame ??= requestAnimationFrame(() => {
        frame = null;
        apply(latest);
      });
    },
    stop() {
      stopped = true;
      if (frame !== null) cancelAnimationFrame(frame);
      frame = null;
    },
  };
}
