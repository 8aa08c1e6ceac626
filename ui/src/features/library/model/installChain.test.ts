import { afterEach, describe, expect, it, vi } from "vitest";
import { INSTALL_CANCELLED, type InstallResult } from "../../../lib/commandTable";
import { SIGNED_OUT, type SignInRecord, TokenSession } from "../../../lib/session";
import { mockBridge } from "../../../test/fakeBridge";
import { jsonResponse, mockVendor, type VendorRequest } from "../../../test/fakeVendor";
import { MISSING_DOWNLOAD } from "../api/requestDownload";
import { deferred } from "../../../test/deferred";
import { sharedCases } from "../../../test/sharedCases";
import { installedRecord, packageFileName, runInstallChain } from "./installChain";
import type { LibraryEntry } from "./library";

const chain = sharedCases<{
  packageFileNames: { slug: string; version: string | null; platform: string; fileName: string }[];
  installedRecords: {
    name: string;
    slug: string;
    version: string | null;
    betaOnly: boolean;
    installedAt: string;
    result: InstallResult;
    record: unknown;
  }[];
}>("install_chain.json");

describe("what an install downloads and records, as the program does", () => {
  it.each(chain.packageFileNames)(
    "$slug at $version downloads as $fileName",
    ({ slug, version, platform, fileName }) => {
      expect(packageFileName(slug, version ?? undefined, platform)).toBe(fileName);
    },
  );

  it.each(chain.installedRecords)("$name", ({ slug, version, betaOnly, installedAt, result, record }) => {
    expect(installedRecord({ slug, version: version ?? undefined, betaOnly }, result, installedAt)).toEqual(record);
  });
});

const auth: SignInRecord = { accessToken: "a1", refreshToken: "r1", user: { email: "ana@example.com" } };

const drift: LibraryEntry = {
  product: {
    productId: "prod_drift",
    slug: "drift-delay",
    name: "Drift Delay",
    platforms: { macos_arm64: { version: "1.4.2" } },
  },
};
const grainBeta: LibraryEntry = {
  product: { productId: "prod_grain", slug: "grain-cloud-beta", name: "Grain Cloud", betaOnly: true, platforms: {} },
};

const installResult: InstallResult = {
  mode: "installed",
  downloaded_path: "/tmp/tarnvale-manager/downloads/drift-delay/drift-delay-1.4.2-macos-arm64.zip",
  installed_paths: ["/Users/ana/Library/Audio/Plug-Ins/VST3/Drift Delay.vst3"],
};

const download = { url: "https://cdn.example.com/drift.zip", sha256: "ab".repeat(32), version: "1.4.2" };

function setUp({
  answer = () => jsonResponse(200, download),
  install = (): unknown => installResult,
  upsert = (): unknown => null,
}: {
  answer?: (request: VendorRequest) => Response | Promise<Response>;
  install?: (args: Record<string, unknown>) => unknown;
  upsert?: () => unknown;
} = {}) {
  const vendor = mockVendor({
    "POST /api/downloads/request": answer,
    "POST /api/auth/refresh": () => jsonResponse(200, { accessToken: "a2" }),
  });
  const session = new TokenSession(auth, vi.fn());
  const bridge = mockBridge({ download_and_install_plugin: install, upsert_installed_plugin: upsert });
  const statuses: string[] = [];
  const percents: (number | null)[] = [];
  const run = (entry: LibraryEntry, platform = "macos-arm64") =>
    runInstallChain({
      entry,
      session,
      platform,
      onStatus: (status) => statuses.push(status),
      onPercent: (percent) => percents.push(percent),
    });
  return { vendor, bridge, statuses, percents, run, session };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("runInstallChain", () => {
  it("requests a download, installs it with progress and records it", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-03-04T05:06:07.089Z"));
    const { vendor, bridge, statuses, percents, run } = setUp({
      install: (args) => {
        for (const percent of [null, 10, 42.5, 100])
          bridge.send(args.onProgress, { percent, received_bytes: 1, total_bytes: null });
        return installResult;
      },
    });

    const record = await run(drift);

    const [request] = vendor.requestsTo("POST /api/downloads/request");
    expect(request.headers.get("Content-Type")).toBe("application/json");
    expect(request.headers.get("Authorization")).toBe("Bearer a1");
    expect(request.body).toEqual({ productId: "prod_drift", platform: "macos-arm64", betaOnly: false });
    expect(bridge.callsOf("download_and_install_plugin")).toEqual([
      {
        url: download.url,
        expectedSha256: download.sha256,
        filename: "drift-delay-1.4.2-macos-arm64.zip",
        pluginSlug: "drift-delay",
        version: "1.4.2",
        onProgress: expect.anything(),
      },
    ]);
    expect(statuses).toEqual(["Requesting download URL…", "Downloading…"]);
    expect(percents).toEqual([null, 10, 42.5, 100]);
    expect(record).toEqual({
      plugin_slug: "drift-delay",
      version: "1.4.2",
      installed_at: "2026-03-04T05:06:07.089Z",
      install_paths: installResult.installed_paths,
      package_path: installResult.downloaded_path,
      beta_only: false,
    });
    expect(bridge.callsOf("upsert_installed_plugin")).toEqual([{ entry: record }]);
  });

  it.each([
    ["no version", {}],
    ["an empty version", { version: "" }],
  ])(
    "downloads a beta under its base slug and, with %s, as latest; records it under the full slug",
    async (_, version) => {
      const { vendor, bridge, run } = setUp({
        answer: () => jsonResponse(200, { url: download.url, sha256: download.sha256, ...version }),
      });

      const record = await run(grainBeta, "windows-x64");

      expect(vendor.requests[0].body).toEqual({ productId: "prod_grain", platform: "windows-x64", betaOnly: true });
      expect(bridge.callsOf("download_and_install_plugin")[0]).toMatchObject({
        filename: "grain-cloud-latest-windows-x64.zip",
        pluginSlug: "grain-cloud",
        version: null,
      });
      expect(record).toMatchObject({ plugin_slug: "grain-cloud-beta", version: "unknown", beta_only: true });
    },
  );

  it.each([
    [
      "a refusal with its text",
      () => jsonResponse(403, { error: "Your licence does not cover this product" }),
      "Your licence does not cover this product",
    ],
    ["a refusal that is not JSON", () => new Response("<h1>Bad gateway</h1>", { status: 502 }), "Server returned 502"],
    ["a refusal with an empty text", () => jsonResponse(404, { error: "" }), "Server returned 404"],
    ["an answer without a url", () => jsonResponse(200, { sha256: download.sha256 }), MISSING_DOWNLOAD],
    ["an answer with an empty checksum", () => jsonResponse(200, { url: download.url, sha256: "" }), MISSING_DOWNLOAD],
    ["an answer that is not JSON", () => new Response("OK", { status: 200 }), MISSING_DOWNLOAD],
  ])("fails on %s without installing anything", async (_, answer, message) => {
    const { vendor, bridge, statuses, run } = setUp({ answer });

    await expect(run(drift)).rejects.toThrow(expect.objectContaining({ message }));

    expect(vendor.requests).toHaveLength(1);
    expect(statuses).toEqual(["Requesting download URL…"]);
    expect(bridge.callsOf("download_and_install_plugin")).toEqual([]);
  });

  it("refreshes a stale token once and asks again with the new one", async () => {
    const { vendor, bridge, run } = setUp({
      answer: (request) =>
        request.headers.get("Authorization") === "Bearer a2" ? jsonResponse(200, download) : jsonResponse(401, {}),
    });

    await run(drift);

    expect(vendor.requests.map(({ path, headers }) => [path, headers.get("Authorization")])).toEqual([
      ["/api/downloads/request", "Bearer a1"],
      ["/api/auth/refresh", null],
      ["/api/downloads/request", "Bearer a2"],
    ]);
    expect(bridge.callsOf("download_and_install_plugin")).toHaveLength(1);
  });

  it("fails with the service's text when the token is refused again after the refresh", async () => {
    const { vendor, bridge, run } = setUp({
      answer: () => jsonResponse(401, { error: "Session expired, please sign in again" }),
    });

    await expect(run(drift)).rejects.toThrow("Session expired, please sign in again");
    expect(vendor.requestsTo("POST /api/downloads/request")).toHaveLength(2);
    expect(bridge.callsOf("download_and_install_plugin")).toEqual([]);
  });

  it("sends nothing once the sign-in has ended", async () => {
    const { vendor, bridge, run, session } = setUp();
    session.end();

    await expect(run(drift)).rejects.toThrow(SIGNED_OUT);
    expect(vendor.requests).toEqual([]);
    expect(bridge.callsOf("download_and_install_plugin")).toEqual([]);
  });

  it("fails with the native error string and records nothing", async () => {
    const { bridge, run } = setUp({
      install: () => {
        throw "file integrity check failed (SHA-256 mismatch)";
      },
    });

    await expect(run(drift)).rejects.toBe("file integrity check failed (SHA-256 mismatch)");
    expect(bridge.callsOf("upsert_installed_plugin")).toEqual([]);
  });

  it("asks for the phases when told to, and passes every progress message on whole", async () => {
    const phases: unknown[] = [];
    const transfers: unknown[] = [];
    const { bridge, percents, session } = setUp({
      install: (args) => {
        bridge.send(args.onStatus, { phase: "downloading" });
        bridge.send(args.onProgress, { percent: 50, received_bytes: 5, total_bytes: 10 });
        bridge.send(args.onStatus, { phase: "installing", bundle: "Drift Delay.vst3" });
        return installResult;
      },
    });

    await runInstallChain({
      entry: drift,
      session,
      platform: "macos-arm64",
      onStatus: () => {},
      onPercent: (percent) => percents.push(percent),
      onTransfer: (message) => transfers.push(message),
      onPhase: (status) => phases.push(status),
    });

    expect(phases).toEqual([{ phase: "downloading" }, { phase: "installing", bundle: "Drift Delay.vst3" }]);
    expect(percents).toEqual([50]);
    expect(transfers).toEqual([{ percent: 50, received_bytes: 5, total_bytes: 10 }]);
  });

  it("cancelled while the vendor answers, starts no native install", async () => {
    const answer = deferred<Response>();
    const { bridge, session, statuses } = setUp({ answer: () => answer.promise });
    const abort = new AbortController();

    const run = runInstallChain({
      entry: drift,
      session,
      platform: "macos-arm64",
      onStatus: (status) => statuses.push(status),
      onPercent: () => {},
      signal: abort.signal,
    });
    abort.abort();
    answer.resolve(jsonResponse(200, download));

    await expect(run).rejects.toBe(INSTALL_CANCELLED);
    expect(statuses).toEqual(["Requesting download URL…"]);
    expect(bridge.callsOf("download_and_install_plugin")).toEqual([]);
  });

  it("fails when the record cannot be written, although the plug-in is in place", async () => {
    const { bridge, run } = setUp({
      upsert: () => {
        throw "failed to write installed manifest: Permission denied (os error 13)";
      },
    });

    await expect(run(drift)).rejects.toBe("failed to write installed manifest: Permission denied (os error 13)");
    expect(bridge.callsOf("download_and_install_plugin")).toHaveLength(1);
  });
});
