// The README's pictures of the manager, taken in the real window at its
// default size: `make screenshots` runs this and copies them into docs/screenshots/.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

import { appForFile, waitFor } from "./harness.mjs";
import { decodePng } from "./png.mjs";

// Where the machine allows a private mount namespace, HOME is /Users/demo there
// (as in cards.test.mjs), so the folders shown are a Mac's, not a temporary one.
const { app, service } = await appForFile({ macHome: true });

const bodyText = () => app.execute("return document.body.textContent");
const waitForText = (text) => waitFor(async () => (await bodyText()).includes(text), { what: `"${text}"` });
const openTab = (label) => app.click(`//nav/button[span[1]=${JSON.stringify(label)}]`);

async function picture(name) {
  const file = await app.screenshot(name);
  const { width, height } = decodePng(readFileSync(file));
  assert.ok(width >= 1000 && height >= 600, `${name} is ${width}x${height}`);
}

test("the sign-in, library, settings and support views for the README", async () => {
  await waitForText("Forgot password?");
  await app.type("input[type=email]", "demo@tarnvale.test");
  await picture("readme-sign-in");

  await app.type("input[type=password]", "tarnvale-demo");
  await app.clickButton("Sign In");
  await waitForText("plugins in your library");
  // Slow enough that the install is still running when the picture is taken.
  service.setDownloadPace({ chunkBytes: 4096, delayMs: 200 });
  await app.click('//li[@aria-label="Drift Delay"]//button[normalize-space(.)="Install"]');
  await waitFor(
    () => app.execute("return Number(document.querySelector('li[aria-label=\"Drift Delay\"] [role=progressbar]')?.getAttribute('aria-valuenow')) > 0"),
    { what: "the install's progress" },
  );
  await picture("readme-library");
  service.setDownloadPace();

  await openTab("Settings");
  await waitForText("Install Locations");
  await picture("readme-settings");

  await openTab("Support");
  await app.type("input[placeholder='Brief summary']", "Halo Verb preset question");
  await app.type("textarea", "How do I move my Halo Verb presets to a new machine?");
  await picture("readme-support");
});
