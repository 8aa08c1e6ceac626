import { describe, expect, it } from "vitest";
import { displayPath } from "./displayPath";

describe("displayPath", () => {
  it.each([
    ["/Users/anyone/Library/Audio/Plug-Ins/VST3/X.vst3", "~/Library/Audio/Plug-Ins/VST3/X.vst3"],
    ["/Users/ana", "~"],
    // Only a whole leading home folder is shortened.
    ["/Users", "/Users"],
    ["/Usersx/ana/Library", "/Usersx/ana/Library"],
    ["/Volumes/Audio/Users/ana/VST3", "/Volumes/Audio/Users/ana/VST3"],
    ["/tmp/ta-home/Library/Audio/Plug-Ins/VST3", "/tmp/ta-home/Library/Audio/Plug-Ins/VST3"],
  ])("%s reads %s", (path, shown) => {
    expect(displayPath(path)).toBe(shown);
  });
});
