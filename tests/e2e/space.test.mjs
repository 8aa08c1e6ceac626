// The space question before an install, with the plug-in folders on a small
// disk: a 256 KiB tmpfs mounted in a private mount namespace around the
// application (root only; the file is skipped with the reason elsewhere).

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { test } from "node:test";

import { appForFile, waitFor } from "./harness.mjs";
import { libraryPage } from "./library_page.mjs";

const smallDisk = [
  "unshare", "--mount", "--propagation", "private", "bash", "-c",
  'mkdir -p "$HOME/Library/Audio/Plug-Ins" && mount -t tmpfs -o size=256k tmpfs "$HOME/Library/Audio/Plug-Ins" && exec "$@"',
  "small-disk",
];
const refusal =
  spawnSync("unshare", ["--mount", "--propagation", "private", "mount", "-t", "tmpfs", "tmpfs", "/mnt"]).status === 0
    ? null
    : "this machine does not allow a tmpfs in a private mount namespace (needs root)";
const started = refusal ? null : await appForFile({ prefix: smallDisk });

test("an install that may not fit asks first; Cancel leaves it, Install anyway goes ahead", { skip: refusal ?? false }, async () => {
  const { app, service } = started;
  const page = libraryPage(app);
  await app.type("input[type=email]", "demo@tarnvale.test");
  await app.type("input[type=password]", "tarnvale-demo");
  await app.clickButton("Sign In");
  await page.openTab("Browse All");
  const cardText = () =>
    app.execute(`return document.querySelector('li[aria-label="Drift Delay"]')?.textContent ?? ""`);

  await page.pressOnCard("Drift Delay", "Install");
  await waitFor(async () => /Needs .+, .+ free on the plug-in disk/.test(await cardText()), { what: "the question" });
  assert.deepEqual((await page.card("Drift Delay")).buttons.slice(-2), ["Install anyway", "Cancel"]);
  await page.pressOnCard("Drift Delay", "Cancel");
  await waitFor(async () => !/Needs /.test(await cardText()), { what: "the question to go" });
  assert.deepEqual(service.bytesServed, {}, "nothing downloaded");

  await page.pressOnCard("Drift Delay", "Install");
  await page.pressOnCard("Drift Delay", "Install anyway");
  await waitFor(() => Object.keys(service.bytesServed).length > 0, { what: "the download" });
});
