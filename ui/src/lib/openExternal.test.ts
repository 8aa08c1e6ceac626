import { describe, expect, it, vi } from "vitest";
import { mockBridge } from "../test/fakeBridge";
import { openExternal } from "./openExternal";

const url = "https://tarnvale.example/download";

describe("openExternal", () => {
  it("hands the address to the shell and opens no window", async () => {
    const bridge = mockBridge();
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    await openExternal(url);
    expect(bridge.open).toHaveBeenCalledWith(url);
    expect(open).not.toHaveBeenCalled();
  });

  it("falls back to a new window when the shell refuses, and swallows a failure of that too", async () => {
    const bridge = mockBridge();
    bridge.open.mockRejectedValue("shell-open refused the address");
    const open = vi.spyOn(window, "open").mockReturnValue(null);

    await openExternal(url);
    expect(open).toHaveBeenCalledWith(url, "_blank");

    open.mockImplementation(() => {
      throw new Error("popups blocked");
    });
    await expect(openExternal(url)).resolves.toBeUndefined();
  });
});
