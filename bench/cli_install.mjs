// Times `tarnvale install` of the bench package beside the same install through
// the window, alternately (the side that goes first swaps every round), each
// from no installed copy and an empty download cache.
//
//   node bench/cli_install.mjs TARNVALE VENDOR_BASE ROUNDS
//
// VENDOR_BASE is bench/vendor_stand_in.py, which offers the package as the
// product "bench". The program's time is its whole run, from its start to its
// exit: the catalogue, the download request, the install and the record. The
// window's is the install chain of a plug-in card, timed in the page: the
// download request, `download_and_install_plugin` with the page listening to
// progress and phases as the cards do, and `upsert_installed_plugin`.
//
// Run under a display (scripts/with-display.sh). Prints one JSON line:
// {"cli": [seconds...], "window": [seconds...]}, or the reason on stderr and exits 1.

import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { repo } from "../tests/e2e/harness.mjs";
import { timeWithWindow } from "./window.mjs";

const [tarnvale, vendor, rounds] = process.argv.slice(2);
const account = { email: "bench@tarnvale.test", password: "bench" };
const platform = "macos-arm64";

// What an install leaves behind, so that every round installs afresh; the
// program's kept sign-in stays.
function clearInstall(home, tmp) {
  const data = join(home, "Library/Application Support/TarnvaleAudio/Manager");
  for (const path of [
    join(home, "Library/Audio/Plug-Ins"),
    join(tmp, "tarnvale-manager"),
    join(data, "installed.json"),
    join(data, "receipts"),
    join(data, "previous"),
  ])
    rmSync(path, { recursive: true, force: true });
  execFileSync("sync");
}

function runProgram(args, home, tmp, extraEnv = {}) {
  const env = { HOME: home, TMPDIR: tmp, PATH: `${join(repo, "hosttools/linux")}:${process.env.PATH}` };
  const done = spawnSync(tarnvale, args, { env: { ...env, TARNVALE_API_BASE: vendor, ...extraEnv }, encoding: "utf8" });
  if (done.status !== 0) throw new Error(`tarnvale ${args[0]} failed: ${(done.stderr || done.stdout).trim()}`);
}

function installByProgram(home, tmp) {
  clearInstall(home, tmp);
  const start = performance.now();
  runProgram(["install", "bench"], home, tmp);
  return (performance.now() - start) / 1000;
}

// Seconds from the download request to the record written, timed in the page.
async function installInWindow(app, token) {
  clearInstall(app.home, app.tmp);
  const result = await app.request("POST", `/session/${app.session}/execute/async`, {
    script: `const [vendor, token, platform, done] = arguments;
      const bridge = window.nativeBridge;
      const bar = document.getElementById("bench-progress");
      // As the plug-in cards listen: every message is taken, the bar moves at
      // most once per animation frame.
      let latest = null;
      let frame = null;
      const onProgress = new bridge.Channel((message) => {
        latest = message;
        frame ??= requestAnimationFrame(() => {
          frame = null;
          bar.value = latest.percent ?? 0;
        });
      });
      const onStatus = new bridge.Channel((status) => (bar.title = status.phase));
      const start = performance.now();
      (async () => {
        const answer = await fetch(vendor + "/api/downloads/request", {
          method: "POST",
          headers: { "Content-Type": "application/json", Authorization: "Bearer " + token },
          body: JSON.stringify({ productId: "prod_bench", platform, betaOnly: false }),
        });
        const download = await answer.json();
        const installed = await bridge.invoke("download_and_install_plugin", {
          url: download.url,
          expectedSha256: download.sha256,
          filename: "bench-" + download.version + "-" + platform + ".zip",
          pluginSlug: "bench",
          version: download.version,
          onProgress,
          onStatus,
        });
        await bridge.invoke("upsert_installed_plugin", {
          entry: {
            plugin_slug: "bench",
            version: download.version,
            installed_at: new Date().toISOString(),
            install_paths: installed.installed_paths,
            package_path: installed.downloaded_path,
            beta_only: false,
          },
        });
      })().then(
        () => done({ ok: true, seconds: (performance.now() - start) / 1000 }),
        (error) => done({ ok: false, error: String(error) }));`,
    args: [vendor, token, platform],
  });
  if (!result.ok) throw new Error(`the install in the window failed: ${result.error}`);
  return result.seconds;
}

const home = mkdtempSync(join(tmpdir(), "ta-bench-home-"));
const tmp = mkdtempSync(join(tmpdir(), "ta-bench-tmp-"));
try {
  await timeWithWindow(async (app) => {
    runProgram(["login", "--email", account.email], home, tmp, { TARNVALE_PASSWORD: account.password });
    const login = await fetch(`${vendor}/api/auth/login`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(account),
    });
    const { accessToken } = await login.json();
    const times = { cli: [], window: [] };
    for (let round = 0; round < Number(rounds); round++) {
      for (const side of round % 2 === 0 ? ["cli", "window"] : ["window", "cli"]) {
        times[side].push(side === "cli" ? installByProgram(home, tmp) : await installInWindow(app, accessToken));
      }
    }
    return times;
  });
} finally {
  rmSync(home, { recursive: true, force: true });
  rmSync(tmp, { recursive: true, force: true });
}
