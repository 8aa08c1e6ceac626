// The demo service over real HTTP on a loopback port, its archives checked by
// tools that do not share its code (Python's zipfile, GNU tar).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { DEFAULTS, startDemoService } from "../src/service.mjs";

const { email, password } = DEFAULTS.account;
let service;
const logLines = [];
const realLog = console.log;

before(async () => {
  console.log = (line) => logLines.push(String(line));
  service = await startDemoService({ port: 0, tokenTtlSeconds: 1 });
});
after(async () => {
  console.log = realLog;
  await service.close();
});

async function call(method, path, { body, token, headers = {} } = {}) {
  const response = await fetch(`${service.url}${path}`, {
    method,
    headers: {
      ...(body === undefined ? {} : { "Content-Type": "application/json" }),
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
      ...headers,
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const type = response.headers.get("content-type") ?? "";
  return { status: response.status, headers: response.headers, body: type.includes("json") ? await response.json() : Buffer.from(await response.arrayBuffer()) };
}

const signIn = async () => (await call("POST", "/api/auth/login", { body: { email, password } })).body;
const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

function withTempFile(bytes, use) {
  const folder = mkdtempSync(join(tmpdir(), "demo-service-test-"));
  try {
    const file = join(folder, "archive");
    writeFileSync(file, bytes);
    return use(file);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

describe("sign-in and tokens", () => {
  test("the demo account signs in; other credentials are refused with an error text", async () => {
    const signedIn = await signIn();
    assert.match(signedIn.accessToken, /^[0-9a-f]{64}$/);
    assert.equal(signedIn.user.email, email);

    for (const body of [{ email, password: "wrong" }, { email: "someone@example.com", password }]) {
      assert.deepEqual(await call("POST", "/api/auth/login", { body }).then((r) => [r.status, r.body]), [
        401,
        { error: "Invalid email or password" },
      ]);
    }
    assert.equal((await call("POST", "/api/auth/login", { body: "not an object" })).status, 400);
  });

  test("an access token lapses; a refresh token buys a new pair once", async () => {
    const { accessToken, refreshToken } = await signIn();
    assert.equal((await call("GET", "/api/plugins/versions", { token: accessToken })).status, 200);

    await new Promise((resolve) => setTimeout(resolve, 1100));
    const stale = await call("GET", "/api/plugins/versions", { token: accessToken });
    assert.equal(stale.status, 401);
    assert.ok(stale.body.error);

    const renewed = await call("POST", "/api/auth/refresh", { body: { refreshToken } });
    assert.equal(renewed.status, 200);
    assert.notEqual(renewed.body.refreshToken, refreshToken);
    assert.equal((await call("GET", "/api/plugins/versions", { token: renewed.body.accessToken })).status, 200);
    assert.equal((await call("POST", "/api/auth/refresh", { body: { refreshToken } })).status, 401);
  });

  test("the admin hook expires every access token at once", async () => {
    const { accessToken } = await signIn();
    assert.equal((await call("POST", "/__admin/expire-tokens")).status, 200);
    assert.equal((await call("GET", "/api/plugins/versions", { token: accessToken })).status, 401);
  });

  test("the route-fault hook holds or refuses one route's answers until it is cleared", async () => {
    const { refreshToken } = await signIn();
    const setFault = (fault) => call("PUT", "/__admin/route-fault", { body: fault });

    assert.equal((await setFault({ route: "POST /api/auth/refresh", delayMs: 300 })).status, 200);
    const started = Date.now();
    const held = await call("POST", "/api/auth/refresh", { body: { refreshToken } });
    assert.ok(Date.now() - started >= 300, "the answer waited");
    assert.equal(held.status, 200);

    await setFault({ route: "GET /api/plugins/versions", status: 503 });
    const refused = await call("GET", "/api/plugins/versions", { token: held.body.accessToken });
    assert.deepEqual([refused.status, refused.body], [503, { error: "Refused by a test fault" }]);

    await setFault({ route: "GET /api/plugins/versions" });
    await setFault({ route: "POST /api/auth/refresh" });
    assert.equal((await call("GET", "/api/plugins/versions", { token: held.body.accessToken })).status, 200);
    assert.equal((await setFault({ route: "GET /api/nothing-here", status: 500 })).status, 404);
  });

  test("no password or token reaches the log", async () => {
    const { refreshToken } = await signIn();
    const renewed = (await call("POST", "/api/auth/refresh", { body: { refreshToken } })).body;
    await call("GET", "/api/plugins/versions", { token: renewed.accessToken });
    const text = logLines.join("\n");
    assert.match(text, /POST \/api\/auth\/login 200/);
    for (const secret of [password, refreshToken, renewed.accessToken, renewed.refreshToken]) assert.ok(!text.includes(secret));
  });
});

describe("catalogue, downloads and packages", () => {
  test("serves extra raw values after its products until they are removed", async () => {
    const token = (await signIn()).accessToken;
    const extras = [null, { slug: "nameless" }, { productId: "p9", slug: "odd", name: "Odd", platforms: { macos_arm64: { version: 2 } } }];
    assert.equal((await call("PUT", "/__admin/extra-catalogue", { body: { entries: extras } })).status, 200);
    const listed = (await call("GET", "/api/plugins/versions", { token })).body.plugins;
    assert.deepEqual(listed.slice(-3), extras);
    assert.equal(listed[0].slug, "drift-delay");

    assert.equal((await call("PUT", "/__admin/extra-catalogue", { body: { entries: "nope" } })).status, 400);
    await call("PUT", "/__admin/extra-catalogue", { body: { entries: [] } });
    assert.ok((await call("GET", "/api/plugins/versions", { token })).body.plugins.every((product) => product?.name));
  });

  test("lists the products with their releases by platform key, each with the size of the package it serves", async () => {
    const { body } = await call("GET", "/api/plugins/versions", { token: (await signIn()).accessToken });
    const bySlug = Object.fromEntries(body.plugins.map((product) => [product.slug, product]));
    const served = await fetch(`${service.url}/packages/grain-cloud-beta-0.9.0-macos-arm64.zip`);
    const size = (await served.arrayBuffer()).byteLength;
    assert.deepEqual(bySlug["grain-cloud-beta"].platforms, { macos_arm64: { version: "0.9.0", betaOnly: true, sizeBytes: size } });
    assert.equal(bySlug["grain-cloud-beta"].betaOnly, true);
    assert.equal(bySlug["tape-echo"].platforms.macos_arm64, undefined);
    assert.equal(bySlug["vox-leveler"].platforms.macos_arm64.version, "1.10.0");
    // Each package has its own size: the macOS one carries an AU bundle too.
    const drift = bySlug["drift-delay"].platforms;
    assert.ok(drift.macos_arm64.sizeBytes > drift.windows_x64.sizeBytes, JSON.stringify(drift));
  });

  test("a download answer points at a real ZIP of the bundles whose digest matches", async () => {
    const { accessToken } = await signIn();
    const answer = await call("POST", "/api/downloads/request", {
      token: accessToken,
      body: { productId: "prod_drift_delay", platform: "macos-arm64", betaOnly: false },
    });
    assert.equal(answer.status, 200);
    assert.equal(answer.body.version, "1.4.2");

    const download = await fetch(answer.body.url);
    const bytes = Buffer.from(await download.arrayBuffer());
    assert.equal(download.headers.get("content-length"), String(bytes.length));
    assert.equal(sha256(bytes), answer.body.sha256);

    const listing = withTempFile(bytes, (file) =>
      execFileSync("python3", [
        "-c",
        `import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
for i in z.infolist(): print(i.filename, oct(i.external_attr >> 16 & 0o777))`,
        file,
      ]).toString(),
    );
    assert.match(listing, /^Drift Delay\.vst3\/Contents\/MacOS\/Drift Delay 0o755$/m);
    assert.match(listing, /^Drift Delay\.component\/Contents\/Info\.plist 0o644$/m);
    assert.match(listing, /^Drift Delay\.component\/ 0o755$/m);
  });

  test("refuses what it cannot serve, and can be told to hand out a wrong digest", async () => {
    const { accessToken } = await signIn();
    const request = (productId, platform = "macos-arm64") =>
      call("POST", "/api/downloads/request", { token: accessToken, body: { productId, platform, betaOnly: false } });

    assert.deepEqual(await request("prod_tape_echo").then((r) => [r.status, r.body]), [
      404,
      { error: "Tape Echo has no release for macos-arm64" },
    ]);
    assert.equal((await request("prod_nothing")).status, 404);
    assert.equal((await call("POST", "/api/downloads/request", { body: { productId: "prod_halo_verb" } })).status, 401);

    await call("PUT", "/__admin/wrong-digest", { body: { slug: "halo-verb" } });
    const answer = (await request("prod_halo_verb")).body;
    const served = Buffer.from(await (await fetch(answer.url)).arrayBuffer());
    assert.notEqual(sha256(served), answer.sha256);
    await call("PUT", "/__admin/wrong-digest", { body: { slug: "halo-verb", wrong: false } });
    assert.equal((await request("prod_halo_verb")).body.sha256, sha256(served));
  });
  test("offers a product at another version until told to offer the catalogue's again", async () => {
    const { accessToken } = await signIn();
    const drift = async () => {
      const listed = (await call("GET", "/api/plugins/versions", { token: accessToken })).body.plugins;
      const answer = await call("POST", "/api/downloads/request", {
        token: accessToken,
        body: { productId: "prod_drift_delay", platform: "macos-arm64", betaOnly: false },
      });
      const served = Buffer.from(await (await fetch(answer.body.url)).arrayBuffer());
      return { release: listed.find(({ slug }) => slug === "drift-delay").platforms.macos_arm64, answer: answer.body, served };
    };

    assert.equal((await call("PUT", "/__admin/plugin-version", { body: { slug: "drift-delay", version: "1.3.0" } })).status, 200);
    const older = await drift();
    assert.deepEqual(older.release, { version: "1.3.0", sizeBytes: older.served.length });
    assert.equal(older.answer.version, "1.3.0");
    assert.match(older.answer.url, /\/packages\/drift-delay-1\.3\.0-macos-arm64\.zip$/);
    assert.equal(sha256(older.served), older.answer.sha256);
    assert.ok(older.served.includes("<string>1.3.0</string>"), "the package is of that version");

    await call("PUT", "/__admin/plugin-version", { body: { slug: "drift-delay", version: null } });
    const current = await drift();
    assert.equal(current.answer.version, "1.4.2");
    assert.notEqual(current.answer.sha256, older.answer.sha256);

    assert.equal((await call("PUT", "/__admin/plugin-version", { body: { slug: "nothing", version: "1.0.0" } })).status, 404);
    for (const version of ["../1", "1.3.0-beta", 130])
      assert.equal((await call("PUT", "/__admin/plugin-version", { body: { slug: "drift-delay", version } })).status, 400, String(version));
  });
});

describe("cross-origin requests", () => {
  test("answers the page's origins, preflight included, and no others", async () => {
    const preflight = (origin) =>
      call("OPTIONS", "/api/downloads/request", {
        headers: { Origin: origin, "Access-Control-Request-Method": "POST", "Access-Control-Request-Headers": "authorization,content-type" },
      });
    for (const origin of ["tarnvale://app", "http://localhost:1420"]) {
      const { status, headers } = await preflight(origin);
      assert.equal(status, 204);
      assert.equal(headers.get("access-control-allow-origin"), origin);
      assert.match(headers.get("access-control-allow-headers"), /Authorization/);
    }
    assert.equal((await preflight("https://elsewhere.example")).status, 403);
    const refused = await call("POST", "/api/auth/login", { body: { email, password: "x" }, headers: { Origin: "tarnvale://app" } });
    assert.equal(refused.headers.get("access-control-allow-origin"), "tarnvale://app");
  });
});

describe("support messages", () => {
  test("keeps messages, marks a filled trap field as automated, refuses empty ones", async () => {
    const { accessToken } = await signIn();
    const message = { category: "bug", subject: " Crash ", message: "It crashed.", email, appVersion: "0.3.0", platform: "macos-arm64", machineId: "ab".repeat(32) };

    assert.equal((await call("POST", "/api/support", { token: accessToken, body: message })).status, 200);
    assert.equal((await call("POST", "/api/support", { body: { ...message, company: "Spam Inc" } })).status, 200);
    const refused = await call("POST", "/api/support", { body: { ...message, subject: "   " } });
    assert.deepEqual([refused.status, refused.body], [400, { error: "A subject and a message are required" }]);
    const stale = await call("POST", "/api/support", { token: "ab".repeat(32), body: message });
    assert.deepEqual([stale.status, stale.body], [401, { error: "Session expired, please sign in again" }]);

    const kept = (await call("GET", "/__admin/support-messages")).body;
    assert.deepEqual(
      kept.map(({ subject, signedInAs, automated, machineId }) => ({ subject, signedInAs, automated, machineId })),
      [
        { subject: "Crash", signedInAs: email, automated: false, machineId: "ab".repeat(32) },
        { subject: "Crash", signedInAs: null, automated: true, machineId: "ab".repeat(32) },
      ],
    );
  });
});

describe("support messages with the manager's log", () => {
  const message = { category: "bug", subject: "Files changed", message: "Verify All found a change.", email, platform: "macos-arm64" };
  // The largest log taken, of characters that grow most as UTF-8 and as JSON, so the body limit is tried too.
  const log = "é\u001f€\n".repeat(50_000);
  const verifySummary = "s".repeat(2000);
  const stored = async (subject) =>
    (await call("GET", "/__admin/support-messages")).body.filter((kept) => kept.subject === subject);

  test("keeps an attached log and summary; a message without them is kept as before", async () => {
    assert.equal(log.length, 200_000);
    const { accessToken } = await signIn();
    assert.equal((await call("POST", "/api/support", { token: accessToken, body: { ...message, log, verifySummary } })).status, 200);
    assert.equal((await call("POST", "/api/support", { body: { ...message, subject: "Plain", log: "" } })).status, 200);
    assert.equal((await call("POST", "/api/support", { body: { ...message, subject: "Plain" } })).status, 200);

    const [attached] = await stored("Files changed");
    assert.deepEqual([attached.log, attached.verifySummary, attached.signedInAs], [log, verifySummary, email]);
    const plain = await stored("Plain");
    assert.deepEqual(plain.map(({ log, verifySummary }) => ({ log, verifySummary })), [
      { log: "", verifySummary: null },
      { log: null, verifySummary: null },
    ]);
  });

  test("refuses a log or a summary of the wrong type or size, and keeps nothing of it", async () => {
    const refusals = [
      [{ log: 42 }, "The log must be a string"],
      [{ log: null }, "The log must be a string"],
      [{ log: `${log}x` }, "The log is longer than 200000 characters"],
      [{ verifySummary: ["1 intact"] }, "The Verify All summary must be a string"],
      [{ verifySummary: `${verifySummary}x` }, "The Verify All summary is longer than 2000 characters"],
    ];
    for (const [fields, error] of refusals) {
      const refused = await call("POST", "/api/support", { body: { ...message, subject: "Refused", ...fields } });
      assert.deepEqual([refused.status, refused.body], [400, { error }], JSON.stringify(fields).slice(0, 60));
    }
    assert.deepEqual(await stored("Refused"), []);
    // Other requests keep the small body limit.
    const large = await call("POST", "/api/auth/login", { body: { email, password: "x".repeat(70_000) } });
    assert.deepEqual([large.status, large.body], [413, { error: "Request body too large" }]);
  });
});

describe("manager release", () => {
  test("by default offers the running version with the served image's digest", async () => {
    const { release } = (await call("GET", "/api/manager/latest?platform=macos-arm64")).body;
    assert.equal(release.version, "0.3.0");
    const image = Buffer.from(await (await fetch(release.downloadUrl)).arrayBuffer());
    assert.equal(sha256(image), release.sha256);

    const listing = withTempFile(image, (file) => execFileSync("tar", ["-tvzf", file]).toString());
    assert.match(listing, /^-rwxr-xr-x .* Tarnvale Audio Download Manager\.app\/Contents\/MacOS\/tarnvale-manager$/m);
    assert.equal((await call("GET", "/api/manager/latest?platform=windows-x64")).status, 404);
  });

  test("is reconfigured over the admin hook: no digest, failing endpoints, the older endpoint's answer", async () => {
    await call("PUT", "/__admin/release", { body: { version: "0.4.0", digest: "none", releaseNotes: "Faster installs" } });
    const { release } = (await call("GET", "/api/manager/latest?platform=macos-arm64")).body;
    assert.deepEqual(Object.keys(release), ["version", "downloadUrl", "releaseNotes", "statement", "signature"]);
    assert.match(release.downloadUrl, /TarnvaleAudioManager-0\.4\.0\.dmg$/);
    assert.equal((await fetch(release.downloadUrl)).status, 200);
    assert.deepEqual((await call("GET", "/api/plugins/manager-version")).body, {
      latestVersion: "0.4.0",
      downloadUrl: `${service.url}/download`,
      releaseNotes: "Faster installs",
    });

    await call("PUT", "/__admin/release", { body: { version: "0.5.0", latestStatus: 500, legacy: { status: 404 } } });
    assert.equal((await call("GET", "/api/manager/latest?platform=macos-arm64")).status, 500);
    assert.equal((await call("GET", "/api/plugins/manager-version")).status, 404);

    service.setRelease();
    assert.equal((await call("GET", "/api/manager/latest?platform=macos-arm64")).body.release.version, "0.3.0");
  });
});
