// The update banner and overlay, the Settings view and the Support view in the
// real window, against the demo vendor service. No test installs the manager
// for real: the release offered either has no digest (download in the browser)
// or a wrong one, which the installer refuses before anything is touched.

import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { appForFile, Key, recordOpenedUrls, waitFor } from "./harness.mjs";

// Addresses handed to the desktop are recorded, not opened in a browser.
const { app, service } = await appForFile({ bin: recordOpenedUrls });

const bodyText = () => app.execute("return document.body.textContent");
const waitForText = (text, timeoutMs) =>
  waitFor(async () => (await bodyText()).includes(text), { what: `"${text}"`, timeoutMs });
const fieldValue = (selector) => app.execute("return document.querySelector(arguments[0]).value", [selector]);

async function signIn() {
  await waitForText("Forgot password?");
  await app.type("input[type=email]", "demo@tarnvale.test", { replace: true });
  await app.type("input[type=password]", "tarnvale-demo", { replace: true });
  await app.clickButton("Sign In");
  await waitFor(async () => !(await bodyText()).includes("Forgot password?"), { what: "the main view" });
}

// Empties a field as a user does: select all, then Backspace.
async function clearField(selector) {
  await app.type(selector, "\uE003", { replace: true });
}

const managerFolder = () => join(app.home, "Library/Application Support/TarnvaleAudio/Manager");

test("a newer release without a digest is offered in the banner and downloaded in the browser", async () => {
  service.setRelease({ version: "0.4.0", digest: "none", releaseNotes: "Faster installs and a clearer library." });

  await signIn();
  await waitForText("Download Manager v0.4.0 is available");
  const text = await bodyText();
  assert.ok(text.includes("Faster installs and a clearer library."));
  assert.ok(!text.includes("Update Now"), "a release without a digest cannot be installed in place");
  assert.equal(await app.execute("return document.querySelector('[role=dialog]')"), null);
  await app.screenshot("views-update-banner-download");

  await app.clickButton("Download");
  const opened = join(app.home, "opened-urls");
  await waitFor(() => existsSync(opened), { what: "the browser to be asked" });
  assert.equal(readFileSync(opened, "utf8"), `${service.release.downloadUrl}\n`);

  const log = app.logText();
  assert.match(log, /\[ui\] checkAndMaybeAutoUpdate: update found version=0\.4\.0 canAutoInstall=false hasSha=false\n/);
  assert.match(log, /\[ui\] checkAndMaybeAutoUpdate: not auto-installable, showing banner\n/);

  await app.click("button[aria-label=Dismiss]");
  await waitFor(async () => !(await bodyText()).includes("Download Manager v0.4.0"), { what: "the banner to close" });
});

test("custom plug-in folders are saved to config.json and used by the next install", async () => {
  const vst3 = join(app.home, "Studio/VST3 Plug-ins");
  const au = join(app.home, "Studio/Components");
  await app.clickButton("Settings");
  await waitForText("Compatible DAWs");
  assert.equal(await fieldValue("#settings-vst3-path"), join(app.home, "Library/Audio/Plug-Ins/VST3"));

  await app.type("#settings-vst3-path", vst3, { replace: true });
  await app.type("#settings-au-path", au, { replace: true });
  await app.clickButton("Save Paths");
  await waitForText("Saved ✓");
  await app.screenshot("views-settings-saved");

  const config = JSON.parse(readFileSync(join(managerFolder(), "config.json"), "utf8"));
  assert.deepEqual(config, { custom_vst3_path: vst3, custom_au_path: au });
  assert.deepEqual(await app.invoke("get_default_install_paths"), { ok: true, value: { vst3: [vst3], au: [au] } });

  // The next install, from its card, goes to the chosen folders.
  await app.click("//nav//button[starts-with(normalize-space(.), 'My Plugins')]");
  await app.click("//li[@aria-label='Halo Verb']//button[normalize-space(.)='Install']");
  const installedPath = join(vst3, "Halo Verb.vst3");
  await waitFor(
    async () =>
      (await app.execute("return document.querySelector(\"li[aria-label='Halo Verb'] [role=status]\")?.textContent")) ===
      `Installed → ${installedPath}`,
    { what: "Halo Verb to be installed" },
  );
  assert.ok(existsSync(join(installedPath, "Contents/Info.plist")));
  assert.ok(existsSync(join(au, "Halo Verb.component/Contents/Info.plist")));
  const manifest = await app.invoke("get_installed_manifest");
  assert.deepEqual(manifest.value.map((record) => record.install_paths), [[installedPath, join(au, "Halo Verb.component")]]);
  await app.clickButton("Settings");

  // The mark goes away by itself.
  await waitFor(async () => !(await bodyText()).includes("Saved ✓"), { what: "the saved mark to clear", timeoutMs: 5000 });

  // An emptied field goes back to the default folder, and stays empty until the next load.
  await clearField("#settings-vst3-path");
  await app.clickButton("Save Paths");
  await waitForText("Saved ✓");
  assert.deepEqual(JSON.parse(readFileSync(join(managerFolder(), "config.json"), "utf8")), {
    custom_vst3_path: null,
    custom_au_path: au,
  });
  assert.equal(await fieldValue("#settings-vst3-path"), "");

  await app.click("//nav//button[starts-with(normalize-space(.), 'My Plugins')]");
  await app.clickButton("↺ Refresh");
  await app.clickButton("Settings");
  await waitFor(async () => (await fieldValue("#settings-vst3-path")) === join(app.home, "Library/Audio/Plug-Ins/VST3"), {
    what: "the load to refill the field",
  });
  assert.equal(await fieldValue("#settings-au-path"), au);
});

test("Settings shows what downloaded files take and clears them, leaving installed plug-ins alone", async () => {
  const cache = join(app.tmp, "tarnvale-manager/downloads/halo-verb");
  const bundle = join(app.home, "Library/Audio/Plug-Ins/VST3/Halo Verb.vst3/Contents/MacOS/Halo Verb");
  mkdirSync(join(cache, "extracted"), { recursive: true });
  writeFileSync(join(cache, "halo-verb-2.1.0-macos-arm64.zip"), Buffer.alloc(2_000_000));
  writeFileSync(join(cache, "extracted/Read Me.txt"), Buffer.alloc(500_000));
  mkdirSync(join(bundle, ".."), { recursive: true });
  writeFileSync(bundle, "installed");

  await app.click("//nav//button[starts-with(normalize-space(.), 'My Plugins')]");
  await app.clickButton("Settings");
  // Earlier tests' installs left their packages too: at least these are counted.
  await waitFor(
    async () => {
      const [, packages, unit] = /Downloaded packages ([\d.]+) (\w+) · unpacked/.exec(await bodyText()) ?? [];
      return unit === "MB" && Number(packages) >= 2;
    },
    { what: "the downloaded packages' size" },
  );
  await app.execute("document.getElementById('disk-use-heading').scrollIntoView()");
  await app.screenshot("views-disk-use");
  await app.clickButton("Clear downloaded files");
  await waitForText("Downloaded packages 0 B · unpacked copies 0 B");
  assert.deepEqual(readdirSync(cache), []);
  assert.equal(readFileSync(bundle, "utf8"), "installed");
});

test("a support message reaches the service with the diagnostic facts", async () => {
  await app.clickButton("Support");
  await waitForText("Attached automatically");
  const text = await bodyText();
  assert.ok(text.includes("v0.3.0"), "the manager version is shown");
  assert.ok(text.includes("Sent from demo@tarnvale.test"));

  await app.click("option[value=question]");
  await app.type("input[placeholder='Brief summary']", "  Where do AU plug-ins go?  ");
  await app.type("textarea", "I set a custom Components folder. Does Logic scan it?");
  await app.screenshot("views-support-form");
  await app.clickButton("Send Message");
  await waitForText("Thanks — your message was sent.");
  await app.screenshot("views-support-sent");

  const messages = service.supportMessages;
  assert.equal(messages.length, 1);
  const [message] = messages;
  assert.deepEqual(
    {
      category: message.category,
      subject: message.subject,
      message: message.message,
      email: message.email,
      appVersion: message.appVersion,
      platform: message.platform,
      company: message.company,
      signedInAs: message.signedInAs,
      automated: message.automated,
    },
    {
      category: "question",
      subject: "Where do AU plug-ins go?",
      message: "I set a custom Components folder. Does Logic scan it?",
      email: "demo@tarnvale.test",
      appVersion: "0.3.0",
      platform: "macos-arm64",
      company: "",
      signedInAs: "demo@tarnvale.test",
      automated: false,
    },
  );
  const machineId = await app.invoke("get_machine_id");
  assert.equal(message.machineId, machineId.value);
  assert.match(message.machineId, /^[0-9a-f]{64}$/);

  // Leaving the tab and coming back gives a fresh form.
  await app.clickButton("Send another message");
  await app.type("input[placeholder='Brief summary']", "left unsent");
  await app.clickButton("Settings");
  await app.clickButton("Support");
  await waitForText("Attached automatically");
  assert.equal(await fieldValue("input[placeholder='Brief summary']"), "");
});

test("a release the installer can take is installed at sign-in under the overlay; its failure falls back to the banner", async () => {
  await app.clickButton("Sign Out");
  // A digest that does not match: the installer refuses the image before touching anything.
  service.setRelease({ version: "0.4.1", digest: "0".repeat(64) });
  const { imageBytes } = service.release;
  service.setDownloadPace({ chunkBytes: Math.max(1, Math.ceil(imageBytes / 40)), delayMs: 100 });

  await signIn();
  const overlayText = () => app.execute("return document.querySelector('[role=dialog]')?.textContent ?? ''");
  await waitFor(async () => (await overlayText()).includes("Installing v0.4.1. The app will restart automatically."), {
    what: "the overlay",
  });
  await waitFor(async () => Number((await overlayText()).match(/(\d+)%$/)?.[1]) >= 20, {
    what: "the overlay to show progress",
  });
  await app.screenshot("views-update-overlay");

  await waitForText("update integrity check failed (SHA-256 mismatch)", 30000);
  service.setDownloadPace({});
  assert.equal(await app.execute("return document.querySelector('[role=dialog]')"), null);
  assert.ok((await bodyText()).includes("Download Manager v0.4.1 is available"));
  const updateNow = await app.execute(
    "return [...document.querySelectorAll('button')].find((b) => b.textContent === 'Update Now')?.disabled",
  );
  assert.equal(updateNow, false, "Update Now is offered to try again");
  await app.screenshot("views-update-banner-failed");

  const log = app.logText();
  assert.match(log, /\[ui\] checkAndMaybeAutoUpdate: update found version=0\.4\.1 canAutoInstall=true hasSha=true\n/);
  assert.match(log, /\[ui\] runAutoInstall: start version=0\.4\.1 url=http:\/\/127\.0\.0\.1:\d+\/downloads\/manager\/TarnvaleAudioManager-0\.4\.1\.dmg\n/);
  assert.match(log, /\[ui\] runAutoInstall: FAILED: update integrity check failed \(SHA-256 mismatch\)\n/);
  assert.equal(existsSync(join(app.tmp, "tarnvale-manager/update")), false, "nothing was written");
});


test("a failed update check at sign-in shows a line that ✕ and Escape dismiss", async () => {
  await app.clickButton("Sign Out");
  // The current endpoint refuses; the older one sends more than the check reads, so no answer is had.
  service.setRouteFault("GET /api/manager/latest", { status: 503 });
  service.setRelease({ version: "0.4.2", legacy: { releaseNotes: "x".repeat(2 * 1024 * 1024) } });
  const failure = "Could not check for manager updates: failed to parse version response: response larger than 1048576 bytes";
  try {
    await signIn();
    await waitForText(failure);
    await app.screenshot("views-update-check-failed");
    await app.click("button[aria-label=Dismiss]");
    await waitFor(async () => !(await bodyText()).includes(failure), { what: "✕ to close the line" });

    // The next sign-in checks again; Escape closes the line as ✕ does.
    await app.clickButton("Sign Out");
    await signIn();
    await waitForText(failure);
    await app.press(Key.Escape);
    await waitFor(async () => !(await bodyText()).includes(failure), { what: "Escape to close the line" });
    assert.match(app.logText(), /\[ui\] checkAndMaybeAutoUpdate: check_manager_update threw: failed to parse version response/);
  } finally {
    service.setRouteFault("GET /api/manager/latest", {});
    service.setRelease({});
  }
});
