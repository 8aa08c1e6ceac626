import { describe, expect, it } from "vitest";
import { errorMessage } from "./errors";

describe("errorMessage", () => {
  it.each([
    ["an Error", new TypeError("Load failed"), "Load failed"],
    ["a native error string", "an update is already in progress", "an update is already in progress"],
    ["an object", { code: 7 }, '{"code":7}'],
    ["undefined", undefined, "undefined"],
  ])("reads %s", (_, error, text) => {
    expect(errorMessage(error)).toBe(text);
  });
});
