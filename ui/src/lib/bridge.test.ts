// bridge.ts running over the real script the window shell injects, with the
// native side played by the test: it reads what the page posts and answers
// through the same window.nativeBridge calls the shell evaluates.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { JSDOM } from "jsdom";
import { describe, expect, it, vi } from "vitest";
import { Channel, invoke, openUrl } from "./bridge";

const injectedScript = readFileSync(resolve(import.meta.dirname, "../../../src/bridge/bridge.js"), "utf8");
const TOKEN = "0123456789abcdef0123456789abcdef";

interface NativeSide {
  __answer(id: number, ok: boolean, payload: unknown): void;
  __message(channelId: number, index: number, message: unknown): void;
  __end(channelId: number, index: number): void;
}

// A fresh page with the bridge injected, as the shell does at document start.
function loadBridge(postMessage: (text: string) => void = () => {}) {
  const dom = new JSDOM("", { runScripts: "outside-only" });
  const posted: Record<string, unknown>[] = [];
  Object.assign(dom.window, {
    webkit: {
      messageHandlers: {
        nativeBridge: {
          postMessage: (text: string) => {
            posted.push(JSON.parse(text));
            postMessage(text);
          },
        },
      },
    },
  });
  dom.window.eval(injectedScript.replace("__TA_BRIDGE_TOKEN__", TOKEN));
  const bridge = (dom.window as unknown as Window).nativeBridge;
  vi.stubGlobal("nativeBridge", bridge);
  return { native: bridge as unknown as NativeSide, posted };
}

describe("invoke", () => {
  it("posts each call with its id and settles it by the answer carrying that id", async () => {
    const { native, posted } = loadBridge();

    const first = invoke("get_settings");
    const second = invoke("save_settings", { vst3Path: "/tmp/v" });
    expect(posted).toEqual([
      { token: TOKEN, id: 0, kind: "invoke", command: "get_settings", args: {} },
      { token: TOKEN, id: 1, kind: "invoke", command: "save_settings", args: { vst3Path: "/tmp/v" } },
    ]);

    // Answers come back in any order.
    native.__answer(1, false, "failed to write settings: Permission denied (os error 13)");
    native.__answer(0, true, { custom_vst3_path: null });
    await expect(second).rejects.toBe("failed to write settings: Permission denied (os error 13)");
    await expect(first).resolves.toEqual({ custom_vst3_path: null });
  });

  it("rejects at once when the message cannot be posted", async () => {
    loadBridge(() => {
      throw new Error("no handler");
    });
    await expect(invoke("frontend_log")).rejects.toBe("Error: no handler");
  });
});

describe("openUrl", () => {
  it("posts the address and resolves on the answer", async () => {
    const { native, posted } = loadBridge();
    const opened = openUrl("https://example.com/account");
    expect(posted).toEqual([{ token: TOKEN, id: 0, kind: "open", url: "https://example.com/account" }]);
    native.__answer(0, true, null);
    await expect(opened).resolves.toBeUndefined();
  });
});

describe("Channel", () => {
  function startChannel() {
    const { native, posted } = loadBridge();
    const received: unknown[] = [];
    const channel = new Channel<number>((message) => received.push(message));
    void invoke("download_and_install_plugin", { pluginSlug: "drift", onProgress: channel });
    return { native, posted, received, channel };
  }

  it("travels in the args as a reference to its id", () => {
    const { posted, channel } = startChannel();
    expect(posted[0].args).toEqual({ pluginSlug: "drift", onProgress: { __channel: channel.id } });
  });

  it("hands messages on in their numbered order, whatever order they arrive in", () => {
    const { native, received, channel } = startChannel();
    for (const index of [1, 0, 3, 2, 4]) native.__message(channel.id, index, index);
    expect(received).toEqual([0, 1, 2, 3, 4]);
  });

  it("keeps an early end marker from dropping a message still on its way", () => {
    const { native, received, channel } = startChannel();
    for (const index of [0, 1, 2, 3]) native.__message(channel.id, index, index);
    native.__end(channel.id, 5);
    native.__message(channel.id, 4, 4);
    expect(received).toEqual([0, 1, 2, 3, 4]);

    // Released once everything before the marker was handled.
    native.__message(channel.id, 5, 5);
    expect(received).toEqual([0, 1, 2, 3, 4]);
  });
});
