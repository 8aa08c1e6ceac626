import { useEffect, useState } from "react";

/**
 * Whole seconds left of `seconds`, counted down once a second from the render
 * that brings a new `start` (any value that changes when the count begins
 * again); null while `seconds` is null.
 */
export function useCountdown(seconds: number | null, start: unknown): number | null {
  const [count, setCount] = useState({ start, elapsed: 0 });
  if (count.start !== start) setCount({ start, elapsed: 0 });
  useEffect(() => {
    if (seconds === null) return;
    const timer = setInterval(() => setCount((now) => ({ ...now, elapsed: now.elapsed + 1 })), 1000);
    return () => clearInterval(timer);
  }, [seconds, start]);
  return seconds === null ? null : Math.max(0, seconds - count.elapsed);
}
