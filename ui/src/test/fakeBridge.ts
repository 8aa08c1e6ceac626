// A stand-in for window.nativeBridge. Each command answers from its handler: a
// value, or a function of the arguments that returns or throws (a throw is the
// command's rejection). Unknown commands are rejected as the shell does.
// Channels passed in the args reach their page callback through `send`.
import { vi } from "vitest";

type Handler = unknown | ((args: Record<string, unknown>) => unknown);

export function mockBridge(handlers: Record<string, Handler> = {}) {
  const all: Record<string, Handler> = { frontend_log: null, ...handlers };
  const invoke = vi.fn(async (command: string, args: Record<string, unknown> = {}) => {
    if (!(command in all)) throw `command ${command} not found`;
    const handler = all[command];
    return typeof handler === "function" ? handler(args) : handler;
  });
  const open = vi.fn(async (_url: string) => null);

  // Channels the page has made, by id, so a handler can stream messages to one.
  const channels = new Map<number, (message: unknown) => void>();
  class FakeChannel {
    readonly id = channels.size;
    constructor(onmessage: (message: unknown) => void) {
      channels.set(this.id, onmessage);
    }
    toJSON() {
      return { __channel: this.id };
    }
  }

  vi.stubGlobal("nativeBridge", { invoke, open, Channel: FakeChannel });
  return {
    invoke,
    open,
    /** The argument objects of every call of one command, in order. */
    callsOf: (command: string) => invoke.mock.calls.filter(([name]) => name === command).map(([, args = {}]) => args),
    /** Delivers a message to the page's handler of a channel passed in the args (e.g. `args.onProgress`). */
    send: (channel: unknown, message: unknown) => channels.get((channel as { id: number }).id)?.(message),
  };
}
