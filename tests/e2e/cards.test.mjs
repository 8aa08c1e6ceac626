// The plug-in cards in the real window against the demo vendor service: a
// catalogue with odd entries, install from Browse All with progress, update,
// reinstall, uninstall (after its question), Install All with one package whose digest does not match,
// and an installed plug-in the catalogue does not list, whose folder cannot be shown.
//
// Where the machine allows a private mount namespace (scripts/isolated-root.sh),
// HOME is /Users/demo there, a link to the test's temporary home, so the paths
// read as on a Mac ("~/Library/…"); elsewhere HOME is the temporary folder itself.

import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { appForFile, macHome, waitFor } from "./harness.mjs";
import { libraryPage } from "./library_page.mjs";

// `home` is HOME as the application sees it.
const { app, service, home } = await appForFile({
  macHome: true,
  // "Show Folder" fails: the first `open` on PATH is a link to itself, which cannot be started.
  bin: (folder) => symlinkSync("open", join(folder, "open")),
});

// The application's files, read through the test's own view of its home.
const onDisk = (path) => join(app.home, path.slice(home.length));
const plugIn = (path) => `${home}/Library/Audio/Plug-Ins/${path}`;
const shown = (path) => (home === macHome ? path.replace(macHome, "~") : path);
const manifestFile = () => join(app.home, "Library/Application Support/TarnvaleAudio/Manager/installed.json");
const manifest = () => JSON.parse(readFileSync(manifestFile(), "utf8"));
const recordOf = (slug) => manifest().find((record) => record.plugin_slug === slug);

const { card, watchCard, openTab, pressOnCard, pressInDialog } = libraryPage(app);

// The first header button is "Install All" on My Plugins.
const installAllButton = () =>
  app.execute("const button = document.querySelector('header button'); return { label: button.textContent, tooltip: button.title };");

const subtitle = () => app.execute("return document.querySelector('header p')?.textContent ?? ''");

// An earlier install of Vox Leveler that the demo service now offers newer.
function writeEarlierInstall() {
  const record = {
    plugin_slug: "vox-leveler",
    version: "1.9.3",
    installed_at: "2025-06-01T10:00:00.000Z",
    install_paths: [plugIn("VST3/Vox Leveler.vst3")],
    package_path: `${home}/tmp/vox-leveler-1.9.3-macos-arm64.zip`,
    beta_only: false,
  };
  mkdirSync(join(manifestFile(), ".."), { recursive: true });
  writeFileSync(manifestFile(), JSON.stringify([record], null, 2));
}

test("signing in shows a card per plug-in, leaving out odd catalogue entries", async () => {
  writeEarlierInstall();
  service.setExtraCatalogue([null, { productId: "prod_odd", slug: "odd-one", platforms: { macos_arm64: { version: 2 } } }]);
  await app.type("input[type=email]", "demo@tarnvale.test");
  await app.type("input[type=password]", "tarnvale-demo");
  await app.clickButton("Sign In");

  await waitFor(async () => (await subtitle()) === "5 plugins in your library", { what: "the library" });
  assert.deepEqual(await card("Vox Leveler"), {
    chips: ["Update Available", "VST3", "AU"],
    versionLine: "v1.9.3 → v1.10.0 available",
    status: null,
    progress: null,
    buttons: ["Show Folder", "Uninstall", "Update"],
  });
  assert.deepEqual((await card("Grain Cloud")).chips, ["Beta Build", "Not Installed", "VST3", "AU"]);
  // Without a release here there is nothing to install.
  assert.deepEqual(await card("Tape Echo"), {
    chips: ["Not Installed", "VST3", "AU"],
    versionLine: "No release for this platform yet",
    status: null,
    progress: null,
    buttons: [],
  });
  assert.match(app.logText(), /catalogue: skipped product #6: not an object/);
  assert.match(app.logText(), /catalogue: skipped product "odd-one": name is not a non-empty text/);
  service.setExtraCatalogue([]);
  // Drift Delay, Halo Verb and Grain Cloud are new, Vox Leveler has an update.
  assert.equal((await installAllButton()).label, "Install All (4)");
  await app.screenshot("cards-my-plugins");
});

test("a plug-in installs from Browse All with its progress on the card", async () => {
  service.setDownloadPace({ chunkBytes: 4096, delayMs: 60 });
  await openTab("Browse All");
  await pressOnCard("Drift Delay", "Install");

  await watchCard("Drift Delay", (shownNow) => shownNow.progress !== null, "the progress bar");
  const installing = await card("Drift Delay");
  assert.match(installing.status, /^Downloading… \(\d+(\.\d+)?%\)$/);
  assert.deepEqual(installing.buttons, ["Pause", "Cancel", "Installing…"]);
  await app.screenshot("card-installing");

  const installedPath = plugIn("VST3/Drift Delay.vst3");
  const statuses = await watchCard("Drift Delay", (shownNow) => shownNow.status.startsWith("Installed"), "the install");
  service.setDownloadPace({});
  assert.equal(statuses.at(-1), `Installed → ${shown(installedPath)}`);
  assert.ok(statuses.some((status) => /\(\d+(\.\d+)?%\)$/.test(status)), `a percent was shown: ${statuses}`);
  assert.deepEqual(await card("Drift Delay"), {
    chips: ["Installed", "VST3", "AU"],
    versionLine: "v1.4.2 · Up to date",
    status: `Installed → ${shown(installedPath)}`,
    progress: null,
    buttons: ["Show Folder", "Uninstall", "Reinstall"],
  });
  await app.screenshot("card-installed");

  assert.ok(existsSync(onDisk(`${installedPath}/Contents/MacOS/Drift Delay`)));
  const record = recordOf("drift-delay");
  assert.match(record.installed_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.deepEqual(record, {
    plugin_slug: "drift-delay",
    version: "1.4.2",
    installed_at: record.installed_at,
    install_paths: [installedPath, plugIn("Components/Drift Delay.component")],
    package_path: join(app.tmp, "tarnvale-manager/downloads/drift-delay/drift-delay-1.4.2-macos-arm64.zip"),
    beta_only: false,
  });

  // The card keeps what it showed when the same plug-in is seen in My Plugins.
  await openTab("My Plugins");
  assert.equal((await card("Drift Delay")).status, `Installed → ${shown(installedPath)}`);
});

test("an update and a reinstall replace the record", async () => {
  await pressOnCard("Vox Leveler", "Update");
  await watchCard("Vox Leveler", (shownNow) => shownNow.status?.startsWith("Installed"), "the update");
  assert.deepEqual(await card("Vox Leveler"), {
    chips: ["Installed", "VST3", "AU"],
    versionLine: "v1.10.0 · Up to date",
    status: `Installed → ${shown(plugIn("VST3/Vox Leveler.vst3"))}`,
    progress: null,
    buttons: ["Show Folder", "Uninstall", "Reinstall"],
  });
  assert.equal(recordOf("vox-leveler").version, "1.10.0");
  assert.ok(existsSync(onDisk(plugIn("Components/Vox Leveler.component/Contents/MacOS/Vox Leveler"))));

  const before = recordOf("drift-delay").installed_at;
  await pressOnCard("Drift Delay", "Reinstall");
  await watchCard(
    "Drift Delay",
    (shownNow) => recordOf("drift-delay").installed_at !== before && !shownNow.buttons.includes("Installing…"),
    "the reinstall",
  );
  assert.equal((await card("Drift Delay")).status, `Installed → ${shown(plugIn("VST3/Drift Delay.vst3"))}`);
  assert.ok(recordOf("drift-delay").installed_at > before);
});

test("uninstall removes the bundles and the record", async () => {
  await pressOnCard("Drift Delay", "Uninstall");
  await pressInDialog("Uninstall");
  await watchCard("Drift Delay", (shownNow) => shownNow.status === "Uninstalled", "the uninstall");

  assert.deepEqual(await card("Drift Delay"), {
    chips: ["Not Installed", "VST3", "AU"],
    versionLine: "v1.4.2 available",
    status: "Uninstalled",
    progress: null,
    buttons: ["Install"],
  });
  assert.equal(existsSync(onDisk(plugIn("VST3/Drift Delay.vst3"))), false);
  assert.equal(existsSync(onDisk(plugIn("Components/Drift Delay.component"))), false);
  assert.equal(recordOf("drift-delay"), undefined);
  await app.screenshot("card-uninstalled");
});

test("Install All shows queued and running cards, and names a package it refuses", async () => {
  service.setWrongDigest("halo-verb");
  service.setDownloadPace({ chunkBytes: 4096, delayMs: 40 });
  assert.deepEqual(await installAllButton(), { label: "Install All (3)", tooltip: "Install 3 plugins/updates" });

  await app.clickButton("Install All (3)");
  // The first entry runs with its progress while the others wait, their buttons disabled.
  await watchCard("Drift Delay", (shownNow) => shownNow.progress !== null, "the first entry's progress");
  assert.match((await card("Drift Delay")).status, /^Downloading… \(\d+(\.\d+)?%\)$/);
  assert.equal((await card("Halo Verb")).status, "Queued");
  assert.deepEqual(
    await app.execute(
      `return [...document.querySelectorAll('li[aria-label="Halo Verb"] button')].map((button) => [button.textContent, button.disabled]);`,
    ),
    [["Install", true]],
  );
  await app.screenshot("install-all-queued");
  service.setDownloadPace({});

  const seen = [];
  await waitFor(
    async () => {
      const text = await subtitle();
      if (seen.at(-1) !== text) seen.push(text);
      return text.startsWith("Done") || text.startsWith("All");
    },
    { what: "Install All to finish", timeoutMs: 30000 },
  );
  await app.screenshot("install-all-done");

  assert.equal(seen.at(-1), "Done — 2 installed, 1 failed: Halo Verb (file integrity check failed (SHA-256 mismatch))");
  assert.ok(seen.every((text) => /^Installing \d of 3…$|^Done/.test(text)), `progress texts: ${seen}`);
  // Each card shows its outcome, as after its own install.
  assert.deepEqual(await card("Halo Verb"), {
    chips: ["Not Installed", "VST3", "AU"],
    versionLine: "v2.1.0 available",
    status: "file integrity check failed (SHA-256 mismatch)",
    progress: null,
    buttons: ["Install"],
  });
  assert.equal((await card("Grain Cloud")).status, `Installed → ${shown(plugIn("VST3/Grain Cloud.vst3"))}`);
  assert.deepEqual(await installAllButton(), { label: "Install All (1)", tooltip: "Install 1 plugin/update" });
  assert.deepEqual(
    manifest().map(({ plugin_slug, version, beta_only }) => [plugin_slug, version, beta_only]).sort(),
    [
      ["drift-delay", "1.4.2", false],
      ["grain-cloud-beta", "0.9.0", true],
      ["vox-leveler", "1.10.0", false],
    ],
  );
  // The beta build downloads under its release name and is recorded under its own.
  assert.equal(
    recordOf("grain-cloud-beta").package_path,
    join(app.tmp, "tarnvale-manager/downloads/grain-cloud/grain-cloud-0.9.0-macos-arm64.zip"),
  );
  assert.ok(existsSync(onDisk(plugIn("VST3/Grain Cloud.vst3"))));
  assert.equal(existsSync(onDisk(plugIn("VST3/Halo Verb.vst3"))), false);
  assert.match(app.logText(), /install all: halo-verb failed: file integrity check failed \(SHA-256 mismatch\)/);

  // The result goes from the header after a few seconds.
  await waitFor(async () => (await subtitle()) === "5 plugins in your library", { what: "the result to clear", timeoutMs: 8000 });
});

test("a package Install All refused installs from its card afterwards, whose outcome replaces the run's", async () => {
  service.setWrongDigest("halo-verb", false);
  await pressOnCard("Halo Verb", "Install");
  await watchCard("Halo Verb", (shownNow) => shownNow.status?.startsWith("Installed"), "the second try");
  assert.deepEqual(await card("Halo Verb"), {
    chips: ["Installed", "VST3", "AU"],
    versionLine: "v2.1.0 · Up to date",
    status: `Installed → ${shown(plugIn("VST3/Halo Verb.vst3"))}`,
    progress: null,
    buttons: ["Show Folder", "Uninstall", "Reinstall"],
  });
  assert.equal(recordOf("halo-verb").version, "2.1.0");
});

test("an installed plug-in the catalogue no longer lists can be removed, and a failed Show Folder says why", async () => {
  // Left by an old build: no version, and a folder that is gone (so nothing would open anyway).
  const orphan = {
    plugin_slug: "old-chorus",
    version: "",
    installed_at: "2024-01-01T00:00:00.000Z",
    install_paths: [`${home}/Gone/VST3/Old Chorus.vst3`],
    package_path: "",
    beta_only: false,
  };
  writeFileSync(manifestFile(), JSON.stringify([...manifest(), orphan], null, 2));
  await app.clickButton("↺ Refresh");
  await watchCard("Old Chorus", (shownNow) => shownNow !== null, "the orphan's card");
  assert.deepEqual((await card("Old Chorus")).buttons, ["Show Folder", "Uninstall"]);
  assert.equal(await subtitle(), "6 plugins in your library");

  await pressOnCard("Old Chorus", "Show Folder");
  await watchCard("Old Chorus", (shownNow) => shownNow.status !== null, "the folder failure on the card");
  assert.equal(
    (await card("Old Chorus")).status,
    "Could not open the folder: failed to open folder: Too many levels of symbolic links (os error 40)",
  );

  await pressOnCard("Old Chorus", "Uninstall");
  await pressInDialog("Uninstall");
  await waitFor(async () => (await card("Old Chorus")) === null, { what: "the orphan's card to go" });
  assert.equal(recordOf("old-chorus"), undefined);
  assert.equal(await subtitle(), "5 plugins in your library");
});
