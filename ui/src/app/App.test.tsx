import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import App from "./App";
import { mockBridge } from "../test/fakeBridge";
import { jsonResponse, mockVendor } from "../test/fakeVendor";

const drift = { productId: "prod_drift", slug: "drift-delay", name: "Drift Delay", platforms: {} };

async function signIn() {
  fireEvent.change(screen.getByLabelText("Email"), { target: { value: "ana@example.com" } });
  fireEvent.change(screen.getByLabelText("Password"), { target: { value: "secret" } });
  fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
  await screen.findByText("Drift Delay");
}

describe("App", () => {
  it("starts signed out, and every sign-in gets a fresh main view", async () => {
    mockBridge();
    const vendor = mockVendor({
      "POST /api/auth/login": () => jsonResponse(200, { accessToken: "a1", refreshToken: "r1", user: { email: "ana@example.com" } }),
      "GET /api/plugins/versions": () => jsonResponse(200, { plugins: [drift] }),
    });
    render(<App />);

    await signIn();
    fireEvent.click(screen.getByRole("button", { name: "Browse All" }));
    fireEvent.click(screen.getByRole("button", { name: "Sign Out" }));

    expect(screen.getByRole("heading", { name: "Sign In" })).toBeInTheDocument();
    expect(screen.getByLabelText("Email")).toHaveValue("");
    await signIn();
    expect(screen.getByRole("heading", { name: "My Plugins" })).toBeInTheDocument();
    expect(vendor.requestsTo("GET /api/plugins/versions")).toHaveLength(2);
  });

  it("returns to the sign-in view when the catalogue refuses the tokens even after a refresh", async () => {
    mockBridge();
    const vendor = mockVendor({
      "POST /api/auth/login": () => jsonResponse(200, { accessToken: "a1", refreshToken: "r1", user: { email: "ana@example.com" } }),
      "POST /api/auth/refresh": () => jsonResponse(401, { error: "Refresh token expired" }),
      "GET /api/plugins/versions": () => jsonResponse(401, { error: "Token expired" }),
    });
    render(<App />);

    fireEvent.change(screen.getByLabelText("Email"), { target: { value: "ana@example.com" } });
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "secret" } });
    fireEvent.click(screen.getByRole("button", { name: "Sign In" }));

    await vi.waitFor(() =>
      expect(vendor.requests.map(({ method, path }) => `${method} ${path}`)).toEqual([
        "POST /api/auth/login",
        "GET /api/plugins/versions",
        "POST /api/auth/refresh",
      ]),
    );
    expect(await screen.findByRole("heading", { name: "Sign In" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Sign Out" })).not.toBeInTheDocument();
  });
});
