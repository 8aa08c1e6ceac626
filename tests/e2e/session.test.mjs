// The signed-in session in the real window against the demo vendor service: a
// catalogue that fails at sign-in, requests made after the access token lapsed,
// and a sign-out while a token refresh is still on its way.

import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { appForFile, waitFor } from "./harness.mjs";

const { app, service } = await appForFile();

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// What is shown, as written in the page (before upper-casing styles).
const shownText = (selector) =>
  app.execute("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())", [selector]);
const pageShows = (text) => app.execute("return document.body.textContent.includes(arguments[0])", [text]);
const waitForText = (text) => waitFor(() => pageShows(text), { what: `"${text}"` });

const openTab = (label) => app.click(`//nav/button[span[1]=${JSON.stringify(label)}]`);
const pressOnCard = (name, label) =>
  app.click(`//li[@aria-label=${JSON.stringify(name)}]//button[normalize-space(.)=${JSON.stringify(label)}]`);
const cardStatus = (name) =>
  app.execute("return document.querySelector(`li[aria-label=\"${arguments[0]}\"] [role=status]`)?.textContent ?? ''", [name]);

/** The service's API requests from index `from` on, as "METHOD /path status". */
const apiRequestsSince = (from) =>
  service.requests
    .slice(from)
    .filter(({ method, path }) => method !== "OPTIONS" && path.startsWith("/api/"))
    .map(({ method, path, status }) => `${method} ${path} ${status}`);

const loadError = "Could not load plugins. Are you connected?";

test("a catalogue that fails at sign-in still lists what is installed; a successful refresh clears the error", async () => {
  const folder = join(app.home, "Library/Application Support/TarnvaleAudio/Manager");
  mkdirSync(folder, { recursive: true });
  writeFileSync(
    join(folder, "installed.json"),
    JSON.stringify([
      {
        plugin_slug: "drift-delay",
        version: "1.0.0",
        installed_at: "2025-06-01T10:00:00.000Z",
        install_paths: [join(app.home, "Library/Audio/Plug-Ins/VST3/Drift Delay.vst3")],
        package_path: "",
        beta_only: false,
      },
    ]),
  );
  service.setRouteFault("GET /api/plugins/versions", { status: 503 });
  try {
    await waitForText("Forgot password?");
    await app.type("input[type=email]", "demo@tarnvale.test");
    await app.type("input[type=password]", "tarnvale-demo");
    await app.clickButton("Sign In");

    await waitForText(loadError);
    assert.deepEqual(await shownText("main li h2"), ["Drift Delay"]);
    assert.match((await shownText("main li button")).join(" "), /Show Folder Uninstall/);
  } finally {
    service.setRouteFault("GET /api/plugins/versions", {});
  }
  await app.clickButton("↺ Refresh");

  await waitFor(async () => !(await pageShows(loadError)), { what: "the error line to go" });
  assert.equal((await shownText("main li h2")).length, 5);
  await waitForText("v1.0.0 → v1.4.2 available");
});

test("an install after the access token lapsed refreshes it and succeeds", async () => {
  service.expireAccessTokens();
  const from = service.requests.length;

  await pressOnCard("Halo Verb", "Install");

  await waitFor(async () => (await cardStatus("Halo Verb")).startsWith("Installed →"), { what: "the install" });
  assert.deepEqual(apiRequestsSince(from), [
    "POST /api/downloads/request 401",
    "POST /api/auth/refresh 200",
    "POST /api/downloads/request 200",
  ]);
});

test("a support message after the access token lapsed refreshes it and is sent", async () => {
  service.expireAccessTokens();
  const from = service.requests.length;
  await openTab("Support");
  await app.type("input[placeholder='Brief summary']", "Scan question");
  await app.type("textarea", "Does the manager rescan after an install?");

  await app.clickButton("Send Message");

  await waitForText("Thanks — your message was sent.");
  assert.deepEqual(apiRequestsSince(from), ["POST /api/support 401", "POST /api/auth/refresh 200", "POST /api/support 200"]);
  assert.equal(service.supportMessages.at(-1).subject, "Scan question");
});

test("Sign Out holds while a token refresh answers late", async () => {
  await openTab("My Plugins");
  service.setRouteFault("POST /api/auth/refresh", { delayMs: 2500 });
  service.expireAccessTokens();
  const from = service.requests.length;
  try {
    await app.clickButton("↺ Refresh");
    await waitFor(() => apiRequestsSince(from).includes("GET /api/plugins/versions 401"), { what: "the refused catalogue" });
    // Give the page the moment it needs to send its refresh.
    await sleep(300);
    await app.clickButton("Sign Out");
    await waitForText("Forgot password?");

    await waitFor(() => apiRequestsSince(from).includes("POST /api/auth/refresh 200"), { what: "the late refresh answer" });
    await sleep(1000);
  } finally {
    service.setRouteFault("POST /api/auth/refresh", {});
  }

  assert.deepEqual(await shownText("h1"), ["Sign In"]);
  assert.equal(await pageShows("Sign Out"), false);
  assert.deepEqual(apiRequestsSince(from), ["GET /api/plugins/versions 401", "POST /api/auth/refresh 200"]);
});
