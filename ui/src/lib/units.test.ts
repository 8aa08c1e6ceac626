import { describe, expect, it } from "vitest";
import { formatBytes, formatDuration } from "./units";

const format = { bytes: formatBytes, seconds: formatDuration };

describe("units", () => {
  it.each([
    [0, "bytes", "0 B"],
    [999, "bytes", "999 B"],
    [1000, "bytes", "1.0 kB"],
    [12_400_000, "bytes", "12.4 MB"],
    [245_300_000, "bytes", "245 MB"],
    [1.2e9, "bytes", "1.2 GB"],
    [14_249_999_999, "bytes", "14.2 GB"],
    // Rounding that reaches a thousand moves to the next unit.
    [999_960, "bytes", "1.0 MB"],
    [99_960_000, "bytes", "100 MB"],
    [3.5e15, "bytes", "3500 TB"],
    [0.2, "seconds", "1 s"],
    [8, "seconds", "8 s"],
    [58.2, "seconds", "59 s"],
    [59.4, "seconds", "1 min"],
    [130, "seconds", "2 min"],
    [3569, "seconds", "59 min"],
    [3571, "seconds", "1 h"],
    [3900, "seconds", "1 h 5 min"],
  ] as const)("%d %s read %s", (amount, unit, text) => {
    expect(format[unit](amount)).toBe(text);
  });
});
