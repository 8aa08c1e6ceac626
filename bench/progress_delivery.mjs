// Times one install through the running application with the page listening
// (a Channel whose callback moves a progress bar) beside the same install by
// ta_install_steps, where progress goes nowhere, alternately (the side that
// goes first swaps every round), each from a clean home and download cache.
//
//   node bench/progress_delivery.mjs STEPS_TOOL URL SHA256 FILENAME ROUNDS
//
// Run under a display (scripts/with-display.sh). Prints one JSON line:
// {"page": [seconds...], "alone": [seconds...], "messages": [count...]}, or
// the reason on stderr and exits 1.

import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { join } from "node:path";
import { tmpdir } from "node:os";

import { repo } from "../tests/e2e/harness.mjs";
import { timeWithWindow } from "./window.mjs";

const [steps, url, expectedSha256, filename, rounds] = process.argv.slice(2);
const request = { url, expectedSha256, filename, pluginSlug: "bench" };

// What an install leaves behind, so that every round installs afresh.
function clearInstall(home, tmp) {
  rmSync(join(home, "Library/Audio/Plug-Ins"), { recursive: true, force: true });
  rmSync(join(tmp, "tarnvale-manager"), { recursive: true, force: true });
}

// Seconds from the invoke to its answer, timed in the page.
async function installInPage(app) {
  clearInstall(app.home, app.tmp);
  execFileSync("sync");
  const result = await app.request("POST", `/session/${app.session}/execute/async`, {
    script: `const [request, done] = arguments;
      const bar = document.getElementById("bench-progress");
      let messages = 0;
      // As the plug-in cards listen: every message is taken, the bar moves at
      // most once per animation frame.
      let latest = null;
      let frame = null;
      const channel = new window.nativeBridge.Channel((message) => {
        messages++;
        latest = message;
        frame ??= requestAnimationFrame(() => {
          frame = null;
          bar.value = latest.percent ?? 0;
        });
      });
      const start = performance.now();
      window.nativeBridge.invoke("download_and_install_plugin", { ...request, onProgress: channel }).then(
        () => done({ ok: true, seconds: (performance.now() - start) / 1000, messages }),
        (error) => done({ ok: false, error: String(error) }));`,
    args: [request],
  });
  if (!result.ok) throw new Error(`the install in the page failed: ${result.error}`);
  return result;
}

// Seconds of install_package alone, as ta_install_steps reports them.
function installAlone() {
  const home = mkdtempSync(join(tmpdir(), "ta-bench-home-"));
  const tmp = mkdtempSync(join(tmpdir(), "ta-bench-tmp-"));
  try {
    execFileSync("sync");
    const report = execFileSync(steps, ["install", url, expectedSha256, filename], {
      env: { ...process.env, HOME: home, TMPDIR: tmp, PATH: `${join(repo, "hosttools/linux")}:${process.env.PATH}` },
      encoding: "utf8",
    });
    return Number(/^seconds (\S+)$/m.exec(report)[1]);
  } finally {
    rmSync(home, { recursive: true, force: true });
    rmSync(tmp, { recursive: true, force: true });
  }
}

await timeWithWindow(async (app) => {
  const times = { page: [], alone: [], messages: [] };
  for (let round = 0; round < Number(rounds); round++) {
    for (const side of round % 2 === 0 ? ["page", "alone"] : ["alone", "page"]) {
      if (side === "alone") {
        times.alone.push(installAlone());
      } else {
        const { seconds, messages } = await installInPage(app);
        times.page.push(seconds);
        times.messages.push(messages);
      }
    }
  }
  return times;
});
