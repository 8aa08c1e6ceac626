import { describe, expect, it, vi } from "vitest";
import { deferred } from "../test/deferred";
import { jsonResponse, mockVendor, type VendorRequest } from "../test/fakeVendor";
import { SIGNED_OUT, type SignInRecord, TokenSession } from "./session";

const signedIn: SignInRecord = {
  accessToken: "old-access",
  refreshToken: "old-refresh",
  user: { email: "ana@example.com" },
};

/** A catalogue that takes only the given access token. */
const acceptsOnly = (token: string) => (request: VendorRequest) =>
  request.headers.get("Authorization") === `Bearer ${token}`
    ? jsonResponse(200, { plugins: [] })
    : jsonResponse(401, {});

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

  it("sends no Authorization header, not even a given one, while no access token is held", async () => {
    const vendor = mockVendor({ "POST /api/support": () => jsonResponse(200, {}) });
    const session = new TokenSession({ ...signedIn, accessToken: "" }, vi.fn());

    await session.authorizedFetch("/api/support", { method: "POST", headers: { Authorization: "Bearer forged" } });

    expect(vendor.requests[0].headers.has("Authorization")).toBe(false);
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

describe("an ended session", () => {
  it("sends no request, and drops an answer that arrives after the end", async () => {
    const catalogueAnswer = deferred<Response>();
    const vendor = mockVendor({ "GET /api/plugins/versions": () => catalogueAnswer.promise });
    const session = new TokenSession(signedIn, vi.fn());

    const late = session.authorizedFetch("/api/plugins/versions");
    await vi.waitFor(() => expect(vendor.requests).toHaveLength(1));
    session.end();
    catalogueAnswer.resolve(jsonResponse(200, { plugins: [] }));

    await expect(late).rejects.toThrow(SIGNED_OUT);
    await expect(session.authorizedFetch("/api/plugins/versions")).rejects.toThrow(SIGNED_OUT);
    expect(await session.refreshAccessToken()).toBe(false);
    expect(vendor.requests).toHaveLength(1);
  });

  it("ignores a refresh answered after the end: no new tokens, no call back, no retry", async () => {
    const refreshAnswer = deferred<Response>();
    const vendor = mockVendor({
      "GET /api/plugins/versions": acceptsOnly("new-access"),
      "POST /api/auth/refresh": () => refreshAnswer.promise,
    });
    const onAuthChange = vi.fn();
    const session = new TokenSession(signedIn, onAuthChange);

    const request = session.authorizedFetch("/api/plugins/versions");
    await vi.waitFor(() => expect(vendor.requestsTo("POST /api/auth/refresh")).toHaveLength(1));
    session.end();
    refreshAnswer.resolve(jsonResponse(200, { accessToken: "new-access" }));

    await expect(request).rejects.toThrow(SIGNED_OUT);
    expect(onAuthChange).not.toHaveBeenCalled();
    expect(session.current().accessToken).toBe("old-access");
    expect(vendor.requestsTo("GET /api/plugins/versions")).toHaveLength(1);
  });

  it("makes the callbacks it guards do nothing", () => {
    const session = new TokenSession(signedIn, vi.fn());
    const signOut = vi.fn();
    const guarded = session.whileActive(signOut);

    guarded();
    session.end();
    guarded();

    expect(signOut).toHaveBeenCalledTimes(1);
  });
});
