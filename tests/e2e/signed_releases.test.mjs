// Installs from the cards of a build that trusts the demo service's release
// key: answers signed with it install and update as ever; an answer signed
// with another key, or a statement that has expired, is refused on the card
// with the native text, and what was installed stays as it was.

import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { test } from "node:test";

import { appForFile, repo, trustedReleaseKeys, waitFor } from "./harness.mjs";
import { libraryPage } from "./library_page.mjs";

const demoKeyFile = join(repo, "devserver/demo-release-key.pub");
const demoKey = existsSync(demoKeyFile) && readFileSync(demoKeyFile, "utf8").trim();
const skip =
  demoKey && trustedReleaseKeys().includes(demoKey)
    ? false
    : "the build under test does not trust the demo service's release key";

const { app, service } = skip ? {} : await appForFile();
const { card, watchCard, openTab, pressOnCard } = skip ? {} : libraryPage(app);

const plugIns = () => join(app.home, "Library/Audio/Plug-Ins");
const manifestFile = () => join(app.home, "Library/Application Support/TarnvaleAudio/Manager/installed.json");
const manifest = () => JSON.parse(readFileSync(manifestFile(), "utf8"));
const recordOf = (slug) => manifest().find((record) => record.plugin_slug === slug);
// The card's own words beside a refusal's native text.
const refusalLine = (name) =>
  app.execute(
    `return document.querySelector(\`li[aria-label="\${arguments[0]}"] [role=alert]\`)?.textContent ?? null`,
    [name],
  );

// Presses a card's button and waits until its install has ended with a status other than the one before.
async function installFromCard(name, label) {
  const before = (await card(name)).status;
  await pressOnCard(name, label);
  const ended = (shownNow) =>
    shownNow.status !== null && shownNow.status !== before && !shownNow.buttons.includes("Installing…");
  await watchCard(name, ended, `${label} of ${name} to end`);
  return card(name);
}

test("signed with the demo key, an install and an update show as before", { skip }, async () => {
  // An earlier install of Vox Leveler, which the demo service offers newer.
  mkdirSync(dirname(manifestFile()), { recursive: true });
  const earlier = {
    plugin_slug: "vox-leveler",
    version: "1.9.3",
    installed_at: "2025-06-01T10:00:00.000Z",
    install_paths: [join(plugIns(), "VST3/Vox Leveler.vst3")],
    package_path: join(app.tmp, "vox-leveler-1.9.3-macos-arm64.zip"),
    beta_only: false,
  };
  writeFileSync(manifestFile(), JSON.stringify([earlier], null, 2));
  await app.type("input[type=email]", "demo@tarnvale.test");
  await app.type("input[type=password]", "tarnvale-demo");
  await app.clickButton("Sign In");
  await waitFor(async () => (await card("Drift Delay")) !== null, { what: "the library" });
  await openTab("Browse All");

  for (const [name, button, version] of [
    ["Drift Delay", "Install", "1.4.2"],
    ["Vox Leveler", "Update", "1.10.0"],
  ]) {
    assert.deepEqual(await installFromCard(name, button), {
      chips: ["Installed", "VST3", "AU"],
      versionLine: `v${version} · Up to date`,
      status: `Installed → ${join(plugIns(), `VST3/${name}.vst3`)}`,
      progress: null,
      buttons: ["Show Folder", "Uninstall", "Reinstall"],
    });
    assert.equal(await refusalLine(name), null);
  }
  assert.deepEqual(
    manifest()
      .map(({ plugin_slug, version }) => [plugin_slug, version])
      .sort(),
    [
      ["drift-delay", "1.4.2"],
      ["vox-leveler", "1.10.0"],
    ],
  );
});

for (const [mode, why] of [
  ["other-key", /^release refused: the signature is not by the maker's key$/],
  ["stale", /^release refused: the statement expired at \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z$/],
]) {
  test(
    `an answer signed ${mode === "stale" ? "long ago" : "with another key"} is refused on the card, changing nothing`,
    { skip },
    async () => {
      const bundle = join(plugIns(), "VST3/Drift Delay.vst3/Contents/MacOS/Drift Delay");
      const before = { record: recordOf("drift-delay"), modified: statSync(bundle).mtimeMs };
      service.setReleaseSigning(mode);
      try {
        const shown = await installFromCard("Drift Delay", "Reinstall");
        assert.match(shown.status, why);
        assert.deepEqual(shown.buttons, ["Show Folder", "Uninstall", "Reinstall"]);
        assert.equal(
          await refusalLine("Drift Delay"),
          "Not installed: Tarnvale Audio's signature does not vouch for this package. Nothing was changed.",
        );
        assert.deepEqual(recordOf("drift-delay"), before.record);
        assert.equal(statSync(bundle).mtimeMs, before.modified);

        // A plug-in not yet installed is not placed at all.
        assert.match((await installFromCard("Halo Verb", "Install")).status, why);
        assert.equal(existsSync(join(plugIns(), "VST3/Halo Verb.vst3")), false);
        assert.equal(recordOf("halo-verb"), undefined);
        await app.screenshot(`signed-refused-${mode}`);
      } finally {
        service.setReleaseSigning("valid");
      }
    },
  );
}
