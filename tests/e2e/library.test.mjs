// Sign-in, the library and sign-out in the real window, against the demo
// vendor service.

import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { appForFile, waitFor } from "./harness.mjs";

const { app, service } = await appForFile();

// What is shown, as written in the page (before upper-casing styles).
const shownText = (selector) =>
  app.execute("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())", [selector]);

const waitForText = (text) =>
  waitFor(() => app.execute("return document.body.textContent.includes(arguments[0])", [text]), { what: `"${text}"` });

async function signIn(email, password) {
  await app.type("input[type=email]", email, { replace: true });
  await app.type("input[type=password]", password, { replace: true });
  await app.clickButton("Sign In");
}

// A typical earlier install: an older Vox Leveler, and a plug-in the catalogue no longer lists.
function writeManifest() {
  const record = (slug, version, bundle) => ({
    plugin_slug: slug,
    version,
    installed_at: "2025-06-01T10:00:00.000Z",
    install_paths: [join(app.home, "Library/Audio/Plug-Ins/VST3", bundle)],
    package_path: join(app.tmp, "tarnvale-manager/downloads", slug, `${slug}-${version}-macos-arm64.zip`),
    beta_only: false,
  });
  const folder = join(app.home, "Library/Application Support/TarnvaleAudio/Manager");
  mkdirSync(folder, { recursive: true });
  writeFileSync(
    join(folder, "installed.json"),
    JSON.stringify([record("vox-leveler", "1.9.3", "Vox Leveler.vst3"), record("old-synth", "1.0.0", "Old Synth.vst3")], null, 2),
  );
}

test("a wrong password is refused in the sign-in view", async () => {
  await waitForText("Forgot password?");
  await app.screenshot("library-sign-in");

  await signIn("demo@tarnvale.test", "not the password");

  await waitFor(async () => (await shownText("[role=alert]"))[0] === "Invalid email or password", {
    what: "the refusal",
  });
  assert.equal(await app.execute("return document.querySelector('input[type=email]').value"), "demo@tarnvale.test");
  await app.screenshot("library-sign-in-refused");
});

test("the demo account signs in to a loaded library, with a loading state meanwhile", async () => {
  writeManifest();
  service.setRouteFault("GET /api/plugins/versions", { delayMs: 1500 });
  await signIn("demo@tarnvale.test", "tarnvale-demo");
  await waitFor(
    () => app.execute("return document.querySelector('main [role=status]')?.textContent === 'Loading your library…'"),
    { what: "the loading state" },
  );
  service.setRouteFault("GET /api/plugins/versions", {});

  // Five catalogue products and one orphan.
  await waitForText("6 plugins in your library");
  assert.deepEqual(await shownText("nav button"), ["My Plugins6", "Browse All", "Settings", "Support"]);
  assert.deepEqual(await shownText("main li h2"), [
    "Drift Delay",
    "Halo Verb",
    "Vox Leveler",
    "Grain Cloud",
    "Tape Echo",
    "Old Synth",
  ]);
  assert.ok((await shownText("aside p")).includes("demo@tarnvale.test"));
  await app.screenshot("library-my-plugins");

  await app.clickButton("Browse All");
  // Browse All lists and counts the catalogue, not the orphan.
  await waitForText("5 plugins available");
  assert.deepEqual(await shownText("h1"), ["Browse All Plugins"]);
  assert.equal((await shownText("main li")).length, 5);

  const log = app.logText();
  assert.match(log, /\[ui\] init: start isRefresh=false/);
  assert.match(log, /\[ui\] init: loaded platform=macos-arm64 products=5 manifest=2/);
});

test("an expired access token is refreshed and the request retried without the user noticing", async () => {
  service.expireAccessTokens();
  const before = service.requests.length;

  await app.clickButton("↺ Refresh");
  await waitFor(() => service.requests.slice(before).some(({ path, status }) => path === "/api/plugins/versions" && status === 200), {
    what: "the retried catalogue request",
  });
  await waitFor(async () => (await shownText("header button"))[0] === "↺ Refresh", { what: "the refresh to end" });

  const api = service.requests.slice(before).filter(({ method }) => method !== "OPTIONS");
  assert.deepEqual(
    api.map(({ method, path, status }) => `${method} ${path} ${status}`),
    ["GET /api/plugins/versions 401", "POST /api/auth/refresh 200", "GET /api/plugins/versions 200"],
  );
  assert.deepEqual(await shownText("h1"), ["Browse All Plugins"]);
  assert.equal(await app.execute("return document.body.textContent.includes('Could not load plugins')"), false);
});

test("Sign Out returns to a fresh sign-in view", async () => {
  await app.clickButton("Sign Out");

  await waitForText("Forgot password?");
  assert.deepEqual(await shownText("h1"), ["Sign In"]);
  assert.equal(await app.execute("return document.querySelector('input[type=email]').value"), "");
  assert.deepEqual(await shownText("[role=alert]"), []);
  assert.equal(service.requests.at(-1).path, "/api/plugins/versions", "signing out sends nothing");
});
