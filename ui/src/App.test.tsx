import { render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import App from "./App";

function mockBridge(invoke: () => Promise<unknown>) {
  const bridge = { invoke: vi.fn(invoke), open: vi.fn(), Channel: vi.fn() };
  vi.stubGlobal("nativeBridge", bridge);
  return bridge;
}

describe("App", () => {
  it.each([
    ["answered", () => Promise.resolve(null)],
    ["refused", () => Promise.reject("command frontend_log not found")],
  ])("logs the page load once when the log call is %s", async (_, answer) => {
    const bridge = mockBridge(answer);
    render(<App />);

    expect(screen.getByText("Audio")).toBeInTheDocument();
    await waitFor(() => expect(bridge.invoke).toHaveBeenCalled());
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
    expect(bridge.invoke).toHaveBeenCalledWith("frontend_log", { level: "info", message: "page loaded" });
  });
});
