// The whole self-update in the real application against the demo vendor
// service: the update check finds a newer release, the installer mounts its
// disk image (a test image, see hosttools/linux), copies the app beside the one
// in /Applications, checks the copy's code signature when the build has release
// keys, puts it in place, starts the new copy and ends the old process with
// status 0. /Applications lives in a throwaway root (scripts/isolated-root.sh),
// so this machine is never touched.

import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { test } from "node:test";

import { appBinary, appForFile, isolatedRoot, isolationRefusal, waitFor } from "./harness.mjs";

const refusal = isolationRefusal();
const skip = refusal === null ? false : `this machine cannot isolate /Applications: ${refusal}`.trim();
// The build's release keys: with none, no code signature is checked.
const buildCache = resolve(appBinary, "../../../../CMakeCache.txt");
const keyed = existsSync(buildCache) && /^TA_RELEASE_KEYS:STRING=.+$/m.test(readFileSync(buildCache, "utf8"));

const bundle = "Tarnvale Audio Download Manager.app";
const { app, service, applications } = skip ? {} : await startRelease();

// Starts the application in a throwaway root whose /Applications holds an
// older copy, against the demo service offering 0.4.0.
async function startRelease() {
  const work = mkdtempSync(join(tmpdir(), "ta-e2e-update-"));
  // The old process's id and exit status, recorded by a wrapper around the executable.
  const wrapper = join(work, "run-and-record");
  writeFileSync(
    wrapper,
    `#!/bin/sh\necho $$ > "$HOME/wrapper-pid"\n"${appBinary}" "$@"\necho $? > "$HOME/old-exit-status"\n`,
  );
  chmodSync(wrapper, 0o755);
  const oldCopy = `/Applications/${bundle}/Contents/MacOS/tarnvale-manager`;
  const withOldCopy = `mkdir -p "$(dirname "${oldCopy}")" && echo "old copy" > "${oldCopy}" && exec "$@"`;
  const { app, service } = await appForFile({
    service: { release: { version: "0.4.0" } },
    prefix: [...isolatedRoot, "sh", "-c", withOldCopy, "with-old-copy"],
    binary: wrapper,
    cleanup: () => rmSync(work, { recursive: true, force: true }),
  });
  // The application's /Applications, seen from outside its mount namespace.
  const applications = () =>
    join("/proc", readFileSync(join(app.home, "wrapper-pid"), "utf8").trim(), "root/Applications");
  return { app, service, applications };
}

const check = () => app.invoke("check_manager_update", { apiBase: `${service.url}/`, platform: "macos-arm64" });

// Starts install_manager_update with a progress channel; with `answer`, waits for its answer.
function installUpdate(info, { answer }) {
  return app.request("POST", `/session/${app.session}/execute/${answer ? "async" : "sync"}`, {
    script: `const info = arguments[0];
     const done = arguments[arguments.length - 1];
     window.progress = [];
     const channel = new window.nativeBridge.Channel((message) => window.progress.push(message));
     const call = window.nativeBridge.invoke("install_manager_update",
       { url: info.downloadUrl, expectedSha256: info.sha256, filename: info.filename, onProgress: channel });
     if (${answer}) call.then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));`,
    args: [info],
  });
}

const newCopyStarted = () => join(app.tmp, "tarnvale-demo-update-started.log");

test("a self-update whose new copy fails its code signature check keeps the old app", { skip: skip || (!keyed && "the build has no release keys") }, async () => {
  const refusals = [
    ["tampered", /^the new copy's code signature is not valid: .*: a sealed resource is missing or invalid\nfile modified: .*\/Contents\/MacOS\/tarnvale-manager$/],
    ["otherTeam", /^the new copy is signed by team OTHERTEAM1, not TVDEMOTEAM$/],
  ];
  for (const [codeSignature, refused] of refusals) {
    service.setRelease({ version: "0.4.0", codeSignature });
    const found = await check();
    assert.equal(found.ok, true, found.error);
    // The maker's statement vouches for the image; its app's signature is what fails.
    assert.equal(found.value.canAutoInstall, true, codeSignature);

    const installed = await installUpdate(found.value, { answer: true });
    assert.equal(installed.ok, false, codeSignature);
    assert.match(installed.error, refused);
    assert.deepEqual(readdirSync(applications()), [bundle], "the new copy is gone, the old one in place");
    assert.equal(readFileSync(join(applications(), bundle, "Contents/MacOS/tarnvale-manager"), "utf8"), "old copy\n");
    assert.equal(existsSync(newCopyStarted()), false);
    assert.equal(existsSync(join(app.home, "old-exit-status")), false, "the old process runs on");
  }
  assert.match(app.logText(), /\[app_lib::commands\]\[ERROR\] install_app_bundle_from_dmg: code signature refused: the new copy is signed by team OTHERTEAM1/);
});

test("a newer release is installed, started, and the old copy exits with 0", { skip }, async () => {
  service.setRelease({ version: "0.4.0" });
  const found = await check();
  assert.equal(found.ok, true, found.error);
  assert.equal(found.value.version, "0.4.0");
  assert.equal(found.value.filename, "TarnvaleAudioManager-0.4.0.dmg");
  assert.equal(found.value.canAutoInstall, true);

  // The call never answers when it succeeds: the process ends. Start it and watch.
  await installUpdate(found.value, { answer: false });

  await waitFor(() => existsSync(newCopyStarted()), { what: "the new copy to start", timeoutMs: 30000 });
  assert.equal(readFileSync(newCopyStarted(), "utf8"), "0.4.0 \n");
  const exitStatus = join(app.home, "old-exit-status");
  await waitFor(() => existsSync(exitStatus), { what: "the old process to end" });
  assert.equal(readFileSync(exitStatus, "utf8"), "0\n");

  const log = app.logText();
  // The copy is made under a hidden name beside the target, then takes its place.
  assert.match(log, /\[app_lib::commands\]\[INFO\] install_app_bundle_from_dmg: ditto -> \/Applications\/\.Tarnvale Audio Download Manager\.app\.new-\d+-0\n/);
  if (keyed) assert.match(log, /\[app_lib::commands\]\[INFO\] install_app_bundle_from_dmg: code signature valid\n/);
  assert.match(log, /\[app_lib::commands\]\[INFO\] install_manager_update: installed at \/Applications\/Tarnvale Audio Download Manager\.app, relaunching\n/);
  assert.match(log, /\[app_lib::commands\]\[INFO\] install_manager_update: exiting old instance\n/);
});
