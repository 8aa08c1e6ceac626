import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { expectNoAxeViolations } from "../../test/axe";
import { mockBridge } from "../../test/fakeBridge";
import ErrorBoundary from "./ErrorBoundary";

// Throws while `faulty.on` is set, so a test can mend it before drawing again.
const faulty = { on: true };
function Fragile() {
  if (faulty.on) throw new Error("cannot read the product list");
  return <p>drawn</p>;
}

describe("ErrorBoundary", () => {
  it("shows the error with a Reload that draws again, logs it, and draws afresh for another reset key", async () => {
    const bridge = mockBridge();
    vi.spyOn(console, "error").mockImplementation(() => {});
    faulty.on = true;
    const { rerender } = render(
      <ErrorBoundary name="main view" resetKey="a">
        <Fragile />
      </ErrorBoundary>,
    );

    expect(screen.getByRole("alert")).toHaveTextContent("cannot read the product list");
    expect(bridge.callsOf("frontend_log")).toContainEqual({
      level: "error",
      message: expect.stringMatching(/^main view: render failed: cannot read the product list/),
    });
    await expectNoAxeViolations();

    // Still faulty: Reload shows the error again.
    fireEvent.click(screen.getByRole("button", { name: "Reload" }));
    expect(screen.getByRole("alert")).toBeInTheDocument();
    faulty.on = false;
    fireEvent.click(screen.getByRole("button", { name: "Reload" }));
    expect(screen.getByText("drawn")).toBeInTheDocument();

    faulty.on = true;
    rerender(
      <ErrorBoundary name="main view" resetKey="a">
        <Fragile />
      </ErrorBoundary>,
    );
    expect(screen.getByRole("alert")).toBeInTheDocument();
    faulty.on = false;
    rerender(
      <ErrorBoundary name="main view" resetKey="b">
        <Fragile />
      </ErrorBoundary>,
    );
    expect(screen.getByText("drawn")).toBeInTheDocument();
  });
});
