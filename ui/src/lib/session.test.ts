import { describe, expect, it, vi } from "vitest";
import { jsonResponse, mockVendor, type VendorRequest } from "../test/fakeVendor";
import { type SignInRecord, TokenSession } from "./session";

const signedIn: SignInRecord = { accessToken: "old-access", refreshToken: "old-refresh", user: { email: "ana@example.com" } };

/** A catalogue that takes only the given access token. */
const acceptsOnly = (token: string) => (request: VendorRequest) =>
  request.headers.get("Authorization") === `Bearer ${token}` ? jsonResponse(200, { plugins: [] }) : jsonResponse(401, {});

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe("authorizedFetch", () => {
  it("sends the access token, and it wins over a given Authorization header", async () => {
    const vendor = mockVendor({ "GET /api/plugins/versions": acceptsOnly("old-access") });
    const session = new TokenSession(signedIn, vi.fn());

    const response = await session.authorizedFetch("/api/plugins/versions", {
      headers: { Authorization: "Bearer forged", "X-Trace": "1" },
    });

    expect(response.status).toBe(200);
    expect(vendor.requests[0].headers.get("Authorization")).toBe("Bearer old-access");
    expect(vendor.requests[0].headers.get("X-Trace")).toBe("1");
  });

  it("shares one refresh between two requests that meet a 401 together, and retries both with the new token", async () => {
    const refreshAnswer = deferred<Response>();
    const vendor = mockVendor({
      "GET /api/plugins/versions": acceptsOnly("new-access"),
      "POST /api/auth/refresh": () => refreshAnswer.promise,
    });
    const onAuthChange = vi.fn();
    const session = new TokenSession(signedIn, onAuthChange);

    const both = Promise.all([
      session.authorizedFetch("/api/plugins/versions"),
      session.authorizedFetch("/api/plugins/versions"),
    ]);
    await vi.waitFor(() => expect(vendor.requestsTo("POST /api/auth/refresh")).toHaveLength(1));
    // Let both 401s arrive while the refresh is still out.
    await new Promise((resolve) => setTimeout(resolve, 10));
    refreshAnswer.resolve(jsonResponse(200, { accessToken: "new-access", refreshToken: "new-refresh" }));

    expect((await both).map((response) => response.status)).toEqual([200, 200]);
    expect(vendor.requestsTo("POST /api/auth/refresh")).toHaveLength(1);
    expect(vendor.requestsTo("POST /api/auth/refresh")[0].body).toEqual({ refreshToken: "old-refresh" });
    const tokens = vendor.requestsTo("GET /api/plugins/versions").map((r) => r.headers.get("Authorization"));
    expect(tokens).toEqual(["Bearer old-access", "Bearer old-access", "Bearer new-access", "Bearer new-access"]);
    expect(onAuthChange).toHaveBeenCalledTimes(1);
  });

  it("returns a second 401 to the caller without a third request", async () => {
    const vendor = mockVendor({
      "GET /api/plugins/versions": () => jsonResponse(401, { error: "Token expired" }),
      "POST /api/auth/refresh": () => jsonResponse(200, { accessToken: "new-access" }),
    });
    const session = new TokenSession(signedIn, vi.fn());

    const response = await session.authorizedFetch("/api/plugins/versions");

    expect(response.status).toBe(401);
    expect(vendor.requests.map(({ method, path }) => `${method} ${path}`)).toEqual([
      "GET /api/plugins/versions",
      "POST /api/auth/refresh",
      "GET /api/plugins/versions",
    ]);
  });

  it("sends no refresh request at all without a refresh token", async () => {
    const vendor = mockVendor({ "GET /api/plugins/versions": acceptsOnly("nobody") });
    const session = new TokenSession({ ...signedIn, refreshToken: "" }, vi.fn());

    expect((await session.authorizedFetch("/api/plugins/versions")).status).toBe(401);
    expect(vendor.requests).toHaveLength(1);
  });
});

describe("refreshAccessToken", () => {
  it.each([
    [
      "keeps the refresh token and user the answer leaves out",
      { accessToken: "new-access" },
      { accessToken: "new-access", refreshToken: "old-refresh", user: { email: "ana@example.com" } },
    ],
    [
      "takes the refresh token and user the answer carries",
      { accessToken: "new-access", refreshToken: "new-refresh", user: { email: "ana.b@example.com" } },
      { accessToken: "new-access", refreshToken: "new-refresh", user: { email: "ana.b@example.com" } },
    ],
  ])("%s", async (_, answer, expected) => {
    const vendor = mockVendor({ "POST /api/auth/refresh": () => jsonResponse(200, answer) });
    const onAuthChange = vi.fn();
    const session = new TokenSession(signedIn, onAuthChange);

    expect(await session.refreshAccessToken()).toBe(true);
    expect(onAuthChange).toHaveBeenCalledWith(expected);
    expect(session.current()).toEqual(expected);

    // The next refresh goes out with the pair now held.
    await session.refreshAccessToken();
    expect(vendor.requests[1].body).toEqual({ refreshToken: expected.refreshToken });
  });

  it.each([
    ["a refusal", () => jsonResponse(401, { error: "Refresh token revoked" })],
    ["a 200 without an access token", () => jsonResponse(200, { refreshToken: "new-refresh" })],
    ["a body that is not JSON", () => new Response("<html>", { status: 200 })],
    [
      "no connection",
      () => {
        throw new TypeError("Load failed");
      },
    ],
  ])("fails on %s and keeps the tokens", async (_, refreshRoute) => {
    const vendor = mockVendor({
      "POST /api/auth/refresh": refreshRoute,
      "GET /api/plugins/versions": acceptsOnly("old-access"),
    });
    const onAuthChange = vi.fn();
    const session = new TokenSession(signedIn, onAuthChange);

    expect(await session.refreshAccessToken()).toBe(false);
    expect(onAuthChange).not.toHaveBeenCalled();
    expect((await session.authorizedFetch("/api/plugins/versions")).status).toBe(200);
    expect(vendor.requestsTo("GET /api/plugins/versions")[0].headers.get("Authorization")).toBe("Bearer old-access");
  });
});
