// Control over long installs in the real window: cancel mid-download, a
// dropped connection retried on the card, a download that a quit paused and
// the next start resumes, and Install All with Cancel All.

import assert from "node:assert/strict";
import { existsSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { App, appForFile, waitFor } from "./harness.mjs";
import { libraryPage } from "./library_page.mjs";

const { app, service } = await appForFile();

const bodyText = (window) => window.execute("return document.body.textContent");

async function signIn(window) {
  await waitFor(async () => (await bodyText(window)).includes("Forgot password?"), { what: "the sign-in form" });
  await window.type("input[type=email]", "demo@tarnvale.test", { replace: true });
  await window.type("input[type=password]", "tarnvale-demo", { replace: true });
  await window.clickButton("Sign In");
  await waitFor(async () => !(await bodyText(window)).includes("Forgot password?"), { what: "the library" });
}

const cacheOf = (window, slug) => join(window.tmp, "tarnvale-manager/downloads", slug);
const vst3Folder = (window) => join(window.home, "Library/Audio/Plug-Ins/VST3");
// The size of the package an install left in its download cache folder.
const packageBytes = (window, slug) => {
  const cache = cacheOf(window, slug);
  return statSync(join(cache, readdirSync(cache).find((name) => name.endsWith(".zip")))).size;
};
const servedFor = (slug) =>
  Object.entries(service.bytesServed)
    .filter(([path]) => path.includes(slug))
    .reduce((sum, [, bytes]) => sum + bytes, 0);

await signIn(app);
const page = libraryPage(app);

test("a cancelled download leaves nothing behind and the card as it was", async () => {
  service.setDownloadPace({ chunkBytes: 2048, delayMs: 50 });
  await page.openTab("Browse All");
  await page.pressOnCard("Halo Verb", "Install");
  await page.watchCard("Halo Verb", (shown) => shown.buttons.includes("Cancel"), "the Cancel button");
  await page.pressOnCard("Halo Verb", "Cancel");

  const statuses = await page.watchCard("Halo Verb", (shown) => shown.status === "Cancelled", "Cancelled");
  service.setDownloadPace({});
  assert.ok(!statuses.some((status) => /error|failed/i.test(status)), statuses.join(" | "));
  assert.ok((await page.card("Halo Verb")).buttons.includes("Install"));
  const cache = cacheOf(app, "halo-verb");
  assert.deepEqual(existsSync(cache) ? readdirSync(cache) : [], []);
  assert.ok(!existsSync(join(vst3Folder(app), "Halo Verb.vst3")));
});

test("a dropped connection shows the retry on the card and the install completes", async () => {
  // Every body stops after 60 000 bytes; each retry asks for the rest.
  service.setDownloadFaults({ cutAfter: 60000 });
  await page.openTab("Browse All");
  await page.pressOnCard("Grain Cloud", "Install");
  const statuses = await page.watchCard("Grain Cloud", (shown) => shown.status?.startsWith("Installed"), "the install");
  service.setDownloadFaults({});
  assert.ok(
    statuses.some((status) => /^Connection lost — retrying in \d+ s/.test(status)),
    `a retry was shown: ${statuses.join(" | ")}`,
  );
});

test("Cancel All stops the running install and starts no other", async () => {
  service.setDownloadPace({ chunkBytes: 2048, delayMs: 50 });
  await page.openTab("My Plugins");
  const header = () => app.execute("return document.querySelector('header').textContent");
  await app.click("//header//button[starts-with(normalize-space(.), 'Install All')]");
  await waitFor(async () => (await header()).includes("Cancel All"), { what: "Cancel All" });
  await app.clickButton("Cancel All");
  await waitFor(async () => /cancelled/.test(await header()), { what: "the summary", timeoutMs: 30000 });
  service.setDownloadPace({});
  assert.match(await header(), /Done — .*cancelled/);
  assert.deepEqual(readdirSync(vst3Folder(app)).sort(), ["Grain Cloud.vst3"], "only the earlier install");
});

test("a download a quit interrupted is resumed after a restart and fetches only the rest", async () => {
  service.setDownloadPace({ chunkBytes: 2048, delayMs: 50 });
  service.resetBytesServed();
  await page.openTab("Browse All");
  await page.pressOnCard("Drift Delay", "Install");
  await page.watchCard("Drift Delay", (shown) => Number(shown.progress) > 10, "some of the download");
  await app.quit({ keepFiles: true });
  const servedBeforeQuit = servedFor("drift-delay");
  service.setDownloadPace({});

  const again = await App.launch({ home: app.home, tmp: app.tmp });
  try {
    const pageAgain = libraryPage(again);
    if ((await bodyText(again)).includes("Forgot password?")) await signIn(again);
    await pageAgain.openTab("Browse All");
    await pageAgain.watchCard("Drift Delay", (shown) => /^Paused — \d+ % of /.test(shown?.status ?? ""), "the paused card");
    await again.screenshot("control-paused-after-restart");
    service.resetBytesServed();
    await pageAgain.pressOnCard("Drift Delay", "Resume");
    await pageAgain.watchCard("Drift Delay", (shown) => shown.status?.startsWith("Installed"), "the resumed install");

    const size = packageBytes(again, "drift-delay");
    const servedAfter = servedFor("drift-delay");
    assert.ok(servedAfter < size, `the resume fetched ${servedAfter} of ${size} bytes`);
    assert.ok(servedBeforeQuit + servedAfter <= size + 1024 * 1024, `${servedBeforeQuit} + ${servedAfter} bytes served`);
    assert.ok(existsSync(join(vst3Folder(again), "Drift Delay.vst3")));
  } finally {
    await again.quit({ keepFiles: true });
  }
});
