// Verify All in Settings over a plug-in installed from its card, and a support
// message with the manager's log attached, in the real window against the demo
// vendor service.
//
// Where the machine allows a private mount namespace (scripts/isolated-root.sh),
// HOME is /Users/demo there, a link to the test's temporary home, as on a Mac;
// elsewhere HOME is the temporary folder itself. Either must stay out of the log.

import assert from "node:assert/strict";
import { appendFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { appForFile, waitFor } from "./harness.mjs";
import { libraryPage } from "./library_page.mjs";

// `home` is HOME as the application sees it.
const { app, service, home } = await appForFile({ macHome: true });
const { openTab, pressOnCard } = libraryPage(app);

const bodyText = () => app.execute("return document.body.textContent");
const waitForText = (text, timeoutMs) =>
  waitFor(async () => (await bodyText()).includes(text), { what: `"${text}"`, timeoutMs });
const verifyStatus = () =>
  app.execute(
    "return document.getElementById('installed-plugins-heading').parentElement.querySelector('[role=status]').textContent",
  );
const haloBundle = (path) => join(app.home, "Library/Audio/Plug-Ins/VST3/Halo Verb.vst3", path);

// Presses Verify All and waits for its summary to read `expected` (each run here ends with another one).
async function verifyAllShows(expected) {
  await app.clickButton("Verify All");
  let shown;
  try {
    await waitFor(async () => (shown = await verifyStatus()) === expected, { what: `"${expected}"` });
  } catch (error) {
    throw new Error(`${error.message}; the status line reads "${shown}"`);
  }
}

test("Verify All sums up the installed plug-in: intact, then with a changed file, then with a missing one", async () => {
  await app.type("input[type=email]", "demo@tarnvale.test");
  await app.type("input[type=password]", "tarnvale-demo");
  await app.clickButton("Sign In");
  await openTab("My Plugins");
  await pressOnCard("Halo Verb", "Install");
  await waitFor(
    async () => (await app.invoke("get_installed_manifest")).value?.some((record) => record.plugin_slug === "halo-verb"),
    { what: "Halo Verb to be installed", timeoutMs: 30000 },
  );

  await openTab("Settings");
  await waitForText("Keep the previous version of each plug-in");
  assert.equal(await app.execute("return document.querySelector('input[type=checkbox]').checked"), true, "on by default");
  await verifyAllShows("1 plug-in checked: 1 intact");
  await app.execute("document.getElementById('installed-plugins-heading').scrollIntoView()");
  await app.screenshot("settings-verify-all");
  assert.deepEqual(await app.axeViolations(), [], "axe on Settings after Verify All");

  appendFileSync(haloBundle("Contents/Info.plist"), "<!-- edited -->");
  await verifyAllShows("1 plug-in checked: 1 with changed files");
  rmSync(haloBundle("Contents/MacOS/Halo Verb"));
  await verifyAllShows("1 plug-in checked: 1 with missing files");
  assert.match(app.logText(), /\[ui\] verify all: halo-verb missing\n/);
});

test("a support message carries the log as previewed and the last summary, without tokens or the home folder", async () => {
  // Lines as a careless log might hold them: the home folder and the sign-in tokens in their usual shapes.
  const tokens = service.issuedTokens;
  assert.ok(tokens.length >= 2, "the sign-in handed out tokens");
  const [accessToken, refreshToken] = tokens.slice(-2);
  const leaks = [
    `settings folder ${home}/Library/Application Support/TarnvaleAudio/Manager`,
    `request headers: Authorization: Bearer ${accessToken}`,
    `session: {"accessToken":"${accessToken}","refreshToken":"${refreshToken}"}`,
  ];
  for (const message of leaks) {
    assert.deepEqual(await app.invoke("frontend_log", { level: "info", message }), { ok: true, value: null });
  }

  await openTab("Support");
  await waitForText("Attach the manager's log");
  await app.click("//summary[normalize-space(.)='Show what is attached']");
  await waitFor(() => app.execute("return !!document.querySelector('textarea[readonly]')"), { what: "the log preview" });
  const previewed = await app.execute("return document.querySelector('textarea[readonly]').value");
  assert.ok((await bodyText()).includes("1 plug-in checked: 1 with missing files"), "the summary is previewed");
  await app.screenshot("support-attachment");
  assert.deepEqual(await app.axeViolations(), [], "axe on Support with the attachment shown");

  await app.type("input[placeholder='Brief summary']", "Halo Verb lost a file");
  await app.type("textarea[placeholder^='Tell us']", "Verify All says a file is missing.");
  await app.clickButton("Send Message");
  await waitForText("Thanks — your message was sent.");

  const sent = service.supportMessages.at(-1);
  assert.equal(sent.subject, "Halo Verb lost a file");
  assert.equal(sent.log, previewed, "the log sent is the one previewed");
  assert.equal(sent.verifySummary, "1 plug-in checked: 1 with missing files");
  assert.match(sent.log, /\[ui\] verify all: 1 plug-in checked: 1 with missing files\n/);
  // The lines are there, masked: the home folder as "~", each token's value as "***".
  for (const line of [
    "settings folder ~/Library/Application Support/TarnvaleAudio/Manager",
    "request headers: Authorization: Bearer ***",
    'session: {"accessToken":"***","refreshToken":"***"}',
  ]) {
    assert.ok(sent.log.includes(`${line}\n`), `the log holds: ${line}`);
  }
  for (const token of service.issuedTokens) assert.ok(!sent.log.includes(token), "no sign-in token in the log");
  assert.ok(!sent.log.includes(home), `no ${home} in the log`);

  // Left unchecked, the message goes as before: neither a log nor a summary.
  await app.clickButton("Send another message");
  await app.click(`//label[normalize-space(.)="Attach the manager's log"]/input`);
  await app.type("input[placeholder='Brief summary']", "No log this time");
  await app.type("textarea[placeholder^='Tell us']", "Just a question.");
  await app.clickButton("Send Message");
  await waitForText("Thanks — your message was sent.");
  const plain = service.supportMessages.at(-1);
  assert.deepEqual([plain.subject, plain.log, plain.verifySummary], ["No log this time", null, null]);
});
