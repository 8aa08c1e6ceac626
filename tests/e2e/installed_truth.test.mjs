// What the library finds on disk, in the real window against the demo vendor
// service: a bundle with a file deleted reads "Files missing" after a reload and
// Repair puts the file back from the kept package; an update keeps the version
// before it, which "Revert to v…" puts back; Uninstall lists what it removes and
// removes it only when confirmed.

import assert from "node:assert/strict";
import { existsSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { appForFile, Key, waitFor } from "./harness.mjs";
import { libraryPage } from "./library_page.mjs";

const { app, service } = await appForFile();
const { card, watchCard, pressOnCard, dialogText, pressInDialog, refresh } = libraryPage(app);

const bundle = (name, kind = "vst3") =>
  join(app.home, "Library/Audio/Plug-Ins", kind === "vst3" ? `VST3/${name}.vst3` : `Components/${name}.component`);
const manifestFile = join(app.home, "Library/Application Support/TarnvaleAudio/Manager/installed.json");
const recordOf = (slug) => JSON.parse(readFileSync(manifestFile, "utf8")).find((record) => record.plugin_slug === slug);
// The badge is the first chip of a card that is not a beta build.
const badgeOf = async (name) => (await card(name)).chips[0];
const packageRequests = (slug) => service.requests.filter((request) => request.path.startsWith(`/packages/${slug}-`)).length;

async function installFromCard(name, label) {
  await pressOnCard(name, label);
  await watchCard(name, (shownNow) => shownNow.status?.startsWith("Installed"), `${name}: ${label}`);
}

test("a file deleted from an installed bundle reads Files missing, and Repair puts it back", async () => {
  await app.type("input[type=email]", "demo@tarnvale.test");
  await app.type("input[type=password]", "tarnvale-demo");
  await app.clickButton("Sign In");
  await watchCard("Drift Delay", (shownNow) => shownNow !== null, "the library");

  await installFromCard("Drift Delay", "Install");
  await watchCard("Drift Delay", (shownNow) => shownNow.chips[0] === "Installed", "the check after the install");
  const binary = join(bundle("Drift Delay"), "Contents/MacOS/Drift Delay");
  const original = readFileSync(binary);
  rmSync(binary);

  await refresh();
  await watchCard("Drift Delay", (shownNow) => shownNow.chips[0] === "Files missing", "Files missing");
  assert.deepEqual((await card("Drift Delay")).buttons, ["Show Folder", "Uninstall", "Repair", "Reinstall"]);
  await app.screenshot("card-files-missing");
  const downloads = packageRequests("drift-delay");

  await pressOnCard("Drift Delay", "Repair");
  await watchCard(
    "Drift Delay",
    (shownNow) => shownNow.chips[0] === "Installed" && !shownNow.buttons.includes("Repairing…"),
    "the repair",
  );
  assert.deepEqual((await card("Drift Delay")).buttons, ["Show Folder", "Uninstall", "Reinstall"]);
  assert.ok(readFileSync(binary).equals(original), "the file is back as it was");
  assert.equal(packageRequests("drift-delay"), downloads, "repaired from the kept package, offline");
  assert.equal(recordOf("drift-delay").version, "1.4.2");
});

test("an update keeps the version before it, and Revert puts that back", async () => {
  const plist = () => readFileSync(join(bundle("Halo Verb"), "Contents/Info.plist"), "utf8");
  service.setPluginVersion("halo-verb", "2.0.0");
  try {
    await refresh();
    await watchCard("Halo Verb", (shownNow) => shownNow.versionLine === "v2.0.0 available", "the older release");
    await installFromCard("Halo Verb", "Install");
  } finally {
    service.setPluginVersion("halo-verb", null);
  }
  assert.match(plist(), /<string>2\.0\.0<\/string>/);

  await refresh();
  await watchCard("Halo Verb", (shownNow) => shownNow.buttons.includes("Update"), "the update offered");
  await installFromCard("Halo Verb", "Update");
  assert.match(plist(), /<string>2\.1\.0<\/string>/);
  await watchCard("Halo Verb", (shownNow) => shownNow.buttons.includes("Revert to v2.0.0"), "Revert offered");
  assert.equal((await card("Halo Verb")).versionLine, "v2.1.0 · Up to date");

  await pressOnCard("Halo Verb", "Revert to v2.0.0");
  await watchCard("Halo Verb", (shownNow) => shownNow.status === "Reverted to v2.0.0", "the revert");
  await watchCard("Halo Verb", (shownNow) => !shownNow.buttons.some((label) => label.startsWith("Revert")), "the kept version used up");
  const reverted = await card("Halo Verb");
  assert.equal(reverted.versionLine, "v2.0.0 → v2.1.0 available");
  assert.equal(reverted.chips[0], "Update Available");
  assert.match(plist(), /<string>2\.0\.0<\/string>/);
  assert.equal(recordOf("halo-verb").version, "2.0.0");
  assert.ok(existsSync(join(bundle("Halo Verb", "component"), "Contents/MacOS/Halo Verb")));
});

test("Uninstall lists what it removes; Cancel and Escape keep everything, confirming removes it", async () => {
  await pressOnCard("Drift Delay", "Uninstall");
  await waitFor(async () => (await dialogText())?.includes("in all"), { what: "the list of what goes" });
  const listed = await dialogText();
  assert.match(listed, /^Uninstall Drift Delay\?/);
  for (const path of [bundle("Drift Delay"), bundle("Drift Delay", "component")]) assert.ok(listed.includes(path), listed);
  assert.match(listed, /Downloaded package.*drift-delay-1\.4\.2-macos-arm64\.zip\d+(\.\d)? kB/);
  assert.match(listed, /Install receipt/);
  assert.deepEqual(await app.axeViolations(), []);
  assert.equal((await app.focused()).name, "Cancel");
  await app.screenshot("uninstall-question");

  await pressInDialog("Cancel");
  await waitFor(async () => (await dialogText()) === null, { what: "the question to close" });
  await pressOnCard("Drift Delay", "Uninstall");
  await waitFor(async () => (await dialogText()) !== null, { what: "the question again" });
  await app.press(Key.Escape);
  await waitFor(async () => (await dialogText()) === null, { what: "Escape to close the question" });
  assert.ok(existsSync(bundle("Drift Delay")));
  assert.equal(recordOf("drift-delay").version, "1.4.2");
  assert.equal(await badgeOf("Drift Delay"), "Installed");

  await pressOnCard("Drift Delay", "Uninstall");
  await waitFor(async () => (await dialogText()) !== null, { what: "the question a third time" });
  await pressInDialog("Uninstall");
  await watchCard("Drift Delay", (shownNow) => shownNow.status === "Uninstalled", "the uninstall");
  assert.equal(existsSync(bundle("Drift Delay")), false);
  assert.equal(existsSync(bundle("Drift Delay", "component")), false);
  assert.equal(recordOf("drift-delay"), undefined);
  assert.equal(await badgeOf("Drift Delay"), "Not Installed");
});
