import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import App from "./App";
import { mockBridge } from "../test/fakeBridge";
import { jsonResponse, mockVendor } from "../test/fakeVendor";

// The signed-in views' module, watched: whether it has been loaded, and, once
// the test holds it back, kept on its way until the test lets it arrive.
const mainLayout = vi.hoisted(() => {
  let arrive!: () => void;
  const arrival = new Promise<void>((resolve) => (arrive = resolve));
  return { loaded: false, heldBack: false, arrival, arrive };
});
vi.mock("./MainLayout", async (importOriginal) => {
  mainLayout.loaded = true;
  if (mainLayout.heldBack) await mainLayout.arrival;
  return importOriginal();
});

describe("App's first screen", () => {
  it("draws the sign-in view without the signed-in views, fetches them once idle, and keeps the view until they draw", async () => {
    mockBridge({ check_manager_update: null });
    mockVendor({
      "POST /api/auth/login": () =>
        jsonResponse(200, { accessToken: "a1", refreshToken: "r1", user: { email: "ana@example.com" } }),
      "GET /api/plugins/versions": () =>
        jsonResponse(200, { plugins: [{ productId: "prod_drift", slug: "drift-delay", name: "Drift Delay" }] }),
    });
    mainLayout.heldBack = true;
    render(<App />);

    expect(screen.getByRole("heading", { name: "Sign In" })).toBeInTheDocument();
    expect(mainLayout.loaded).toBe(false);
    await vi.waitFor(() => expect(mainLayout.loaded).toBe(true));

    fireEvent.change(screen.getByLabelText("Email"), { target: { value: "ana@example.com" } });
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "secret" } });
    fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
    // Signed in while the views are still on their way: the sign-in view stays, busy.
    expect(await screen.findByRole("button", { name: "Signing in…" })).toBeDisabled();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(screen.getByRole("heading", { name: "Sign In" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Signing in…" })).toBeDisabled();

    mainLayout.arrive();
    expect(await screen.findByText("Drift Delay")).toBeInTheDocument();
    expect(screen.queryByRole("heading", { name: "Sign In" })).not.toBeInTheDocument();
  });
});
