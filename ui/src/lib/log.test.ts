import { describe, expect, it, vi } from "vitest";
import { mockBridge } from "../test/fakeBridge";
import { pageLog } from "./log";

describe("pageLog", () => {
  it.each([
    ["answered", null],
    [
      "refused",
      () => {
        throw "command frontend_log not found";
      },
    ],
  ])("writes the console line and the log command when the command is %s", async (_, answer) => {
    const bridge = mockBridge({ frontend_log: answer });
    const console = vi.spyOn(globalThis.console, "log").mockImplementation(() => {});

    pageLog("init: start isRefresh=false");
    pageLog("install failed", "error");

    expect(console.mock.calls).toEqual([["[flog:info] init: start isRefresh=false"], ["[flog:error] install failed"]]);
    expect(bridge.callsOf("frontend_log")).toEqual([
      { level: "info", message: "init: start isRefresh=false" },
      { level: "error", message: "install failed" },
    ]);
    // A refusal is swallowed: nothing is left unhandled.
    await Promise.all(bridge.invoke.mock.results.map(({ value }) => value.catch(() => {})));
  });
});
