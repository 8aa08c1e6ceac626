import { describe, expect, it } from "vitest";
import { sharedCases } from "../test/sharedCases";
import { formatBytes, formatDuration, formatSpeed } from "./units";

const units = sharedCases<{
  bytes: { bytes: number; text: string }[];
  speeds: { bytesPerSecond: number; text: string }[];
}>("units.json");

describe("units", () => {
  it.each(units.bytes)("$bytes bytes read $text", ({ bytes, text }) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it.each(units.speeds)("$bytesPerSecond bytes a second read $text", ({ bytesPerSecond, text }) => {
    expect(formatSpeed(bytesPerSecond)).toBe(text);
  });

  it.each([
    [0.2, "1 s"],
    [8, "8 s"],
    [58.2, "59 s"],
    [59.4, "1 min"],
    [130, "2 min"],
    [3569, "59 min"],
    [3571, "1 h"],
    [3900, "1 h 5 min"],
  ])("%d seconds read %s", (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});
