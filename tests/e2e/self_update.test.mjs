// The whole self-update in the real application: the update check finds a newer
// release on a loopback service, the installer mounts its disk image (a test
// image, see hosttools/linux), copies the app into /Applications, starts the
// new copy and ends the old process with status 0. /Applications lives in a
// throwaway root (scripts/isolated-root.sh), so this machine is never touched.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";

import { appBinary, appForFile, freePort, isolatedRoot, isolationRefusal, waitFor } from "./harness.mjs";

const refusal = isolationRefusal();
const skip = refusal === null ? false : `this machine cannot isolate /Applications: ${refusal}`.trim();

const { app, apiBase } = skip ? {} : await startRelease();

// Serves a newer release on loopback and starts the application in a throwaway root.
async function startRelease() {
  const work = mkdtempSync(join(tmpdir(), "ta-e2e-update-"));
  // The release: an app whose executable leaves a note in HOME when started.
  const volume = join(work, "volume");
  const executable = join(volume, "Tarnvale Audio Download Manager.app/Contents/MacOS/tarnvale-manager");
  mkdirSync(join(executable, ".."), { recursive: true });
  writeFileSync(executable, '#!/bin/sh\necho "0.4.0 $*" > "$HOME/new-copy-started"\n');
  chmodSync(executable, 0o755);
  execFileSync("tar", ["-czf", join(work, "Manager-0.4.0.dmg"), "-C", volume, "."]);
  const image = readFileSync(join(work, "Manager-0.4.0.dmg"));
  const sha256 = createHash("sha256").update(image).digest("hex");

  const port = await freePort();
  const server = createServer((request, response) => {
    if (request.url.startsWith("/api/manager/latest")) {
      response.setHeader("Content-Type", "application/json");
      response.end(
        JSON.stringify({
          release: { version: "0.4.0", downloadUrl: `http://127.0.0.1:${port}/files/Manager-0.4.0.dmg?t=1`, sha256 },
        }),
      );
    } else if (request.url.startsWith("/files/Manager-0.4.0.dmg")) {
      response.setHeader("Content-Length", image.length);
      response.end(image);
    } else {
      response.statusCode = 404;
      response.end();
    }
  });
  await new Promise((ready) => server.listen(port, "127.0.0.1", ready));

  // The old process's exit status, recorded by a wrapper around the executable.
  const wrapper = join(work, "run-and-record");
  writeFileSync(wrapper, `#!/bin/sh\n"${appBinary}" "$@"\necho $? > "$HOME/old-exit-status"\n`);
  chmodSync(wrapper, 0o755);
  const { app } = await appForFile({
    service: false,
    prefix: isolatedRoot,
    binary: wrapper,
    cleanup: () => {
      server.close();
      rmSync(work, { recursive: true, force: true });
    },
  });
  return { app, apiBase: `http://127.0.0.1:${port}/` };
}

test("a newer release is installed, started, and the old copy exits with 0", { skip }, async () => {
  const check = await app.invoke("check_manager_update", { apiBase, platform: "macos-arm64" });
  assert.equal(check.ok, true, check.error);
  assert.equal(check.value.version, "0.4.0");
  assert.equal(check.value.filename, "Manager-0.4.0.dmg");
  assert.equal(check.value.canAutoInstall, true);

  // The call never answers when it succeeds: the process ends. Start it and watch.
  await app.execute(
    `const info = arguments[0];
     window.progress = [];
     const channel = new window.nativeBridge.Channel((message) => window.progress.push(message));
     window.nativeBridge.invoke("install_manager_update",
       { url: info.downloadUrl, expectedSha256: info.sha256, filename: info.filename, onProgress: channel });`,
    [check.value],
  );

  const started = join(app.home, "new-copy-started");
  await waitFor(() => existsSync(started), { what: "the new copy to start", timeoutMs: 30000 });
  assert.equal(readFileSync(started, "utf8"), "0.4.0 \n");
  const exitStatus = join(app.home, "old-exit-status");
  await waitFor(() => existsSync(exitStatus), { what: "the old process to end" });
  assert.equal(readFileSync(exitStatus, "utf8"), "0\n");

  const log = app.logText();
  // The copy is made under a hidden name beside the target, then takes its place.
  assert.match(log, /\[app_lib::commands\]\[INFO\] install_app_bundle_from_dmg: ditto -> \/Applications\/\.Tarnvale Audio Download Manager\.app\.new-\d+-0\n/);
  assert.match(log, /\[app_lib::commands\]\[INFO\] install_manager_update: exiting old instance\n/);
});
