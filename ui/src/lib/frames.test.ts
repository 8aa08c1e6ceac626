import { afterEach, describe, expect, it, vi } from "vitest";
import { coalesceToFrames } from "./frames";

afterEach(() => {
  vi.useRealTimers();
});

describe("coalesceToFrames", () => {
  it("applies the latest value of each frame once, and nothing after stop", () => {
    vi.useFakeTimers();
    const apply = vi.fn();
    const frames = coalesceToFrames(apply);

    frames.push(1);
    frames.push(2);
    frames.push(3);
    expect(apply).not.toHaveBeenCalled();
    vi.advanceTimersToNextFrame();
    expect(apply.mock.calls).toEqual([[3]]);

    frames.push(4);
    vi.advanceTimersToNextFrame();
    frames.push(5);
    frames.stop();
    frames.push(6);
    vi.advanceTimersToNextFrame();
    expect(apply.mock.calls).toEqual([[3], [4]]);
  });
});
