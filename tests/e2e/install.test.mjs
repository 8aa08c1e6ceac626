// A plug-in installed and uninstalled through the real bridge, with the package
// from the demo vendor service.

import assert from "node:assert/strict";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { appForFile } from "./harness.mjs";

const { app, service } = await appForFile();

async function requestDownload(productId) {
  const post = (path, body, token) =>
    fetch(`${service.url}${path}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", ...(token ? { Authorization: `Bearer ${token}` } : {}) },
      body: JSON.stringify(body),
    }).then((response) => response.json());
  const { accessToken } = await post("/api/auth/login", { email: "demo@tarnvale.test", password: "tarnvale-demo" });
  return post("/api/downloads/request", { productId, platform: "macos-arm64", betaOnly: false }, accessToken);
}

// Calls the install command with a Channel that collects progress in the page,
// passing on the service's signed statement as the page does.
function install(args) {
  return app.request("POST", `/session/${app.session}/execute/async`, {
    script: `const [args, done] = arguments;
      const messages = [];
      const channel = new window.nativeBridge.Channel((message) => messages.push(message));
      window.nativeBridge.invoke("download_and_install_plugin", { ...args, onProgress: channel }).then(
        (value) => setTimeout(() => done({ ok: true, value, messages }), 200),
        (error) => done({ ok: false, error: String(error), messages }));`,
    args: [args],
  });
}

const plugIns = () => join(app.home, "Library/Audio/Plug-Ins");

test("a package is downloaded with progress and its bundles land in the plug-in folders", async () => {
  service.setDownloadPace({ chunkBytes: 512, delayMs: 2 });
  const download = await requestDownload("prod_drift_delay");
  const filename = `drift-delay-${download.version}-macos-arm64.zip`;
  const result = await install({
    url: download.url,
    expectedSha256: download.sha256,
    releaseStatement: download.statement,
    releaseSignature: download.signature,
    filename,
    pluginSlug: "drift-delay",
    version: download.version,
  });
  assert.equal(result.ok, true, result.error);
  assert.deepEqual(result.value, {
    mode: "installed",
    downloaded_path: join(app.tmp, "tarnvale-manager/downloads/drift-delay", filename),
    installed_paths: [join(plugIns(), "VST3/Drift Delay.vst3"), join(plugIns(), "Components/Drift Delay.component")],
  });
  assert.ok(result.messages.length > 1, "one message per chunk");
  assert.deepEqual(result.messages.at(-1).percent, 100);
  const received = result.messages.map((message) => message.received_bytes);
  assert.deepEqual(received, [...received].sort((a, b) => a - b), "messages arrive in order");
  assert.ok(existsSync(join(plugIns(), "VST3/Drift Delay.vst3/Contents/MacOS/Drift Delay")));
  assert.deepEqual(readdirSync(join(plugIns(), "VST3")), ["Drift Delay.vst3"], "no staging or backup left");
});

test("a wrong digest leaves the installed bundles alone; uninstall removes them", async () => {
  service.setWrongDigest("drift-delay");
  const download = await requestDownload("prod_drift_delay");
  const result = await install({
    url: download.url,
    expectedSha256: download.sha256,
    releaseStatement: download.statement,
    releaseSignature: download.signature,
    filename: "drift-delay-1.4.2-macos-arm64.zip",
    pluginSlug: "drift-delay",
    version: download.version,
  });
  assert.deepEqual([result.ok, result.error], [false, "file integrity check failed (SHA-256 mismatch)"]);
  assert.ok(existsSync(join(plugIns(), "VST3/Drift Delay.vst3")));

  const entry = {
    plugin_slug: "drift-delay",
    version: "1.4.2",
    installed_at: "2026-12-15T07:00:00.000Z",
    install_paths: [join(plugIns(), "VST3/Drift Delay.vst3"), join(plugIns(), "Components/Drift Delay.component")],
    package_path: join(app.tmp, "tarnvale-manager/downloads/drift-delay/drift-delay-1.4.2-macos-arm64.zip"),
  };
  assert.deepEqual(await app.invoke("upsert_installed_plugin", { entry }), { ok: true, value: null });
  assert.deepEqual(await app.invoke("uninstall_plugin", { pluginSlug: "drift-delay" }), {
    ok: true,
    value: entry.install_paths,
  });
  assert.equal(existsSync(join(plugIns(), "VST3/Drift Delay.vst3")), false);
  assert.deepEqual(await app.invoke("get_installed_manifest"), { ok: true, value: [] });
});

test("a package whose connection drops part-way is resumed and installed", async () => {
  const download = await requestDownload("prod_halo_verb");
  const probe = await fetch(download.url, { headers: { Range: "bytes=0-0" } });
  const size = Number(probe.headers.get("content-range").split("/")[1]);
  await probe.arrayBuffer();
  const before = service.requests.length;
  service.setDownloadFaults({ cutAfter: Math.ceil(size / 3) + 1 });
  try {
    const result = await install({
      url: download.url,
      expectedSha256: download.sha256,
      releaseStatement: download.statement,
      releaseSignature: download.signature,
    releaseStatement: download.statement,
    releaseSignature: download.signature,
      filename: `halo-verb-${download.version}-macos-arm64.zip`,
      pluginSlug: "halo-verb",
      version: download.version,
    });
    assert.equal(result.ok, true, result.error);
    assert.equal(result.value.mode, "installed");
    const received = result.messages.map((message) => message.received_bytes);
    assert.deepEqual(received, [...received].sort((a, b) => a - b), "progress continues from the bytes received");
    assert.equal(received.at(-1), size);
  } finally {
    service.setDownloadFaults({});
  }
  const ranges = service.requests
    .slice(before)
    .filter((request) => request.path.startsWith("/packages/") && request.range !== "bytes=0-0");
  assert.equal(ranges.length, 3, JSON.stringify(ranges));
  assert.ok(ranges.slice(1).every((request) => /^bytes=\d+-$/.test(request.range)), JSON.stringify(ranges));
});
