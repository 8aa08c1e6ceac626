// Injected by the window shell at document start into the application's own page.
// Defines window.nativeBridge, the page's only door to the native side.
(() => {
  "use strict";
  if (window.nativeBridge || window.top !== window) return;

  const token = "__TA_BRIDGE_TOKEN__";
  const post = (message) =>
    window.webkit.messageHandlers.nativeBridge.postMessage(JSON.stringify({ token, ...message }));

  let nextCallId = 0;
  let nextChannelId = 0;
  const pendingCalls = new Map();
  const channels = new Map();

  // A page callback fed by a native sender. Messages are numbered from 0 and may
  // arrive out of order; each is handed on strictly in order. The end marker
  // carries the number after the last message and releases the channel once
  // everything before it was handled.
  class Channel {
    constructor(onmessage) {
      this.id = nextChannelId++;
      this.onmessage = onmessage || (() => {});
      this.nextIndex = 0;
      this.early = new Map();
      this.endIndex = null;
      channels.set(this.id, this);
    }

    toJSON() {
      return { __channel: this.id };
    }

    receive(index, message) {
      this.early.set(index, message);
      while (this.early.has(this.nextIndex)) {
        const next = this.early.get(this.nextIndex);
        this.early.delete(this.nextIndex);
        this.nextIndex++;
        try {
          this.onmessage(next);
        } catch (error) {
          console.error(error);
        }
      }
      this.releaseIfDone();
    }

    end(index) {
      this.endIndex = index;
      this.releaseIfDone();
    }

    releaseIfDone() {
      if (this.endIndex !== null && this.nextIndex >= this.endIndex) channels.delete(this.id);
    }
  }

  const call = (message) =>
    new Promise((resolve, reject) => {
      const id = nextCallId++;
      pendingCalls.set(id, { resolve, reject });
      try {
        post({ id, ...message });
      } catch (error) {
        pendingCalls.delete(id);
        reject(String(error));
      }
    });

  Object.defineProperty(window, "nativeBridge", {
    value: Object.freeze({
      invoke: (command, args = {}) => call({ kind: "invoke", command, args }),
      // Opens a web, mail or telephone address with the desktop's default handler.
      open: (url) => call({ kind: "open", url }),
      Channel,
      // Called by the native side.
      __answer(id, ok, payload) {
        const pending = pendingCalls.get(id);
        if (!pending) return;
        pendingCalls.delete(id);
        (ok ? pending.resolve : pending.reject)(payload);
      },
      __message(channelId, index, message) {
        channels.get(channelId)?.receive(index, message);
      },
      __end(channelId, index) {
        channels.get(channelId)?.end(index);
      },
    }),
  });
})();
