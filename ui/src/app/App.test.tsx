import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import App from "./App";
import { deferred } from "../test/deferred";
import { mockBridge } from "../test/fakeBridge";
import { jsonResponse, mockVendor } from "../test/fakeVendor";

const drift = { productId: "prod_drift", slug: "drift-delay", name: "Drift Delay", platforms: {} };

function submitSignIn() {
  fireEvent.change(screen.getByLabelText("Email"), { target: { value: "ana@example.com" } });
  fireEvent.change(screen.getByLabelText("Password"), { target: { value: "secret" } });
  fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
}

async function signIn() {
  submitSignIn();
  await screen.findByText("Drift Delay");
}

const signInAnswer = () =>
  jsonResponse(200, { accessToken: "a1", refreshToken: "r1", user: { email: "ana@example.com" } });

/** Lets answers already given reach the page. */
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 20)));

describe("App", () => {
  it("starts signed out, and every sign-in gets a fresh main view", async () => {
    mockBridge();
    const vendor = mockVendor({
      "POST /api/auth/login": () =>
        jsonResponse(200, { accessToken: "a1", refreshToken: "r1", user: { email: "ana@example.com" } }),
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
      "POST /api/auth/login": () =>
        jsonResponse(200, { accessToken: "a1", refreshToken: "r1", user: { email: "ana@example.com" } }),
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

describe("a sign-in that has ended", () => {
  it("stays signed out when a refresh that was running at Sign Out answers afterwards", async () => {
    mockBridge();
    const refreshAnswer = deferred<Response>();
    let catalogueAnswer = () => jsonResponse(200, { plugins: [drift] });
    const vendor = mockVendor({
      "POST /api/auth/login": signInAnswer,
      "POST /api/auth/refresh": () => refreshAnswer.promise,
      "GET /api/plugins/versions": () => catalogueAnswer(),
    });
    render(<App />);
    await signIn();

    catalogueAnswer = () => jsonResponse(401, { error: "Token expired" });
    fireEvent.click(screen.getByRole("button", { name: "↺ Refresh" }));
    await vi.waitFor(() => expect(vendor.requestsTo("POST /api/auth/refresh")).toHaveLength(1));
    fireEvent.click(screen.getByRole("button", { name: "Sign Out" }));
    refreshAnswer.resolve(jsonResponse(200, { accessToken: "a2", refreshToken: "r2" }));
    await settle();

    expect(screen.getByRole("heading", { name: "Sign In" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Sign Out" })).not.toBeInTheDocument();
    expect(vendor.requestsTo("GET /api/plugins/versions")).toHaveLength(2);
  });

  it.each([
    ["a 401 the refresh cannot mend", () => jsonResponse(401, { error: "Token expired" })],
    ["the catalogue", () => jsonResponse(200, { plugins: [drift] })],
  ])("ignores %s arriving for the load of a sign-in that was replaced", async (_, lateAnswer) => {
    const bridge = mockBridge({ check_manager_update: null });
    const firstLoad = deferred<Response>();
    let loads = 0;
    mockVendor({
      "POST /api/auth/login": signInAnswer,
      "POST /api/auth/refresh": () => jsonResponse(401, { error: "Refresh token expired" }),
      "GET /api/plugins/versions": () => (++loads === 1 ? firstLoad.promise : jsonResponse(200, { plugins: [drift] })),
    });
    render(<App />);
    submitSignIn();
    await vi.waitFor(() => expect(loads).toBe(1));
    fireEvent.click(screen.getByRole("button", { name: "Sign Out" }));
    await signIn();
    await vi.waitFor(() => expect(bridge.callsOf("check_manager_update")).toHaveLength(1));

    firstLoad.resolve(lateAnswer());
    await settle();

    expect(screen.getByRole("button", { name: "Sign Out" })).toBeInTheDocument();
    expect(screen.getByText("Drift Delay")).toBeInTheDocument();
    // The late load starts no update decision of its own.
    expect(bridge.callsOf("check_manager_update")).toHaveLength(1);
  });

  it("lets an install already downloading record itself, but sends no further request after Sign Out", async () => {
    const releases = {
      drift: { ...drift, platforms: { macos_arm64: { version: "1.4.2" } } },
      halo: {
        productId: "prod_halo",
        slug: "halo-verb",
        name: "Halo Verb",
        platforms: { macos_arm64: { version: "2.1.0" } },
      },
    };
    const firstDownload = deferred<unknown>();
    const bridge = mockBridge({
      check_manager_update: null,
      download_and_install_plugin: () => firstDownload.promise,
      upsert_installed_plugin: null,
    });
    const vendor = mockVendor({
      "POST /api/auth/login": signInAnswer,
      "GET /api/plugins/versions": () => jsonResponse(200, { plugins: [releases.drift, releases.halo] }),
      "POST /api/downloads/request": () =>
        jsonResponse(200, { url: "https://cdn.example/p.zip", sha256: "ab".repeat(32) }),
    });
    render(<App />);
    await signIn();

    fireEvent.click(screen.getByRole("button", { name: "Install All (2)" }));
    await vi.waitFor(() => expect(bridge.callsOf("download_and_install_plugin")).toHaveLength(1));
    fireEvent.click(screen.getByRole("button", { name: "Sign Out" }));
    firstDownload.resolve({ mode: "installed", downloaded_path: "/tmp/p.zip", installed_paths: [] });
    await settle();

    expect(bridge.callsOf("upsert_installed_plugin")).toHaveLength(1);
    expect(vendor.requestsTo("POST /api/downloads/request")).toHaveLength(1);
    expect(screen.getByRole("heading", { name: "Sign In" })).toBeInTheDocument();
  });
});
