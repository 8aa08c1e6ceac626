// A stand-in for window.nativeBridge. Each command answers from its handler: a
// value, or a function of the arguments that returns or throws (a throw is the
// command's rejection). Unknown commands are rejected as the shell does.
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
  vi.stubGlobal("nativeBridge", { invoke, open, Channel: vi.fn() });
  return {
    invoke,
    open,
    /** The argument objects of every call of one command, in order. */
    callsOf: (command: string) => invoke.mock.calls.filter(([name]) => name === command).map(([, args = {}]) => args),
  };
}
