import { describe, expect, it } from "vitest";
import { folderOf, initials } from "./cardFacts";

describe("initials", () => {
  it.each([
    ["Drift Delay", "DD"],
    ["Halo Verb Pro", "HV"],
    ["vox", "V"],
    ["  Tape\t\tEcho ", "TE"],
    ["(Grain) #Cloud", "GC"],
    ["Éclair 2049", "C2"],
    ["— Old Synth (Beta)", "OS"],
    ["", ""],
  ])("%j gives %j", (name, expected) => {
    expect(initials(name)).toBe(expected);
  });
});

describe("folderOf", () => {
  it.each([
    ["/Users/ana/Library/Audio/Plug-Ins/VST3/Drift Delay.vst3", "/Users/ana/Library/Audio/Plug-Ins/VST3"],
    ["/Drift Delay.vst3", "/Drift Delay.vst3"],
    ["Drift Delay.vst3", "Drift Delay.vst3"],
  ])("%s opens %s", (path, folder) => {
    expect(folderOf(path)).toBe(folder);
  });
});
