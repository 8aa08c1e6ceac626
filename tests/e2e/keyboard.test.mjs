// The real window used with the keyboard alone, and every view checked with
// axe-core where the page is laid out and painted (so colour contrast counts).

import assert from "node:assert/strict";
import { test } from "node:test";

import { appForFile, Key, waitFor } from "./harness.mjs";

const { app, service } = await appForFile({
  // A newer manager without a digest: offered in the banner, never installed.
  service: { release: { version: "0.4.0", digest: "none", releaseNotes: "Faster installs." } },
});

const bodyText = () => app.execute("return document.body.textContent");
const waitForText = (text) => waitFor(async () => (await bodyText()).includes(text), { what: `"${text}"` });
const title = () => app.execute("return document.querySelector('h1')?.textContent ?? ''");

// Tabs forward until the focused element is named `name`; fails after a full round.
async function tabTo(name) {
  for (let presses = 0; presses < 40; presses++) {
    await app.press(Key.Tab);
    const focused = await app.focused();
    if (focused?.name === name) return focused;
  }
  throw new Error(`Tab never reached "${name}"`);
}

async function expectNoViolations(view) {
  assert.deepEqual(await app.axeViolations(), [], `axe on ${view}`);
}

test("sign in, switch tabs, install and close the banner with the keyboard alone, with a focus ring on each stop", async () => {
  await waitForText("Forgot password?");
  await app.press(Key.Tab, "demo@tarnvale.test", Key.Tab, "wrong password", Key.Enter);
  await waitForText("Invalid email or password");
  await expectNoViolations("the sign-in view with an error");

  // Back to the password field, over what it holds, and Return submits.
  await app.press(Key.Tab);
  assert.equal((await app.focused()).name, "Sign In");
  assert.ok((await app.focused()).ring, "the focused button shows a focus ring");
  await app.execute("document.querySelector('input[type=password]').focus(); document.querySelector('input[type=password]').select()");
  await app.press("tarnvale-demo", Key.Enter);
  await waitFor(async () => (await title()) === "My Plugins", { what: "the main view" });
  await waitForText("Download Manager v0.4.0 is available");

  const browse = await tabTo("Browse All");
  assert.ok(browse.ring, "the tab button shows a focus ring");
  await app.press(Key.Enter);
  await waitFor(async () => (await title()) === "Browse All Plugins", { what: "Browse All" });

  const install = await tabTo("Install Drift Delay");
  assert.ok(install.ring, "the card's button shows a focus ring");
  service.setDownloadPace({ chunkBytes: 16 * 1024, delayMs: 40 });
  await app.press(Key.Space);
  await waitFor(
    () => app.execute("return !!document.querySelector('li[aria-label=\"Drift Delay\"] [role=progressbar]')"),
    { what: "the progress bar" },
  );
  await expectNoViolations("Browse All with an install in progress");
  service.setDownloadPace();
  await waitFor(
    () => app.execute("return document.querySelector('li[aria-label=\"Drift Delay\"] [role=status]')?.textContent.startsWith('Installed') ?? false"),
    { what: "the install" },
  );

  await app.press(Key.Escape);
  await waitFor(async () => !(await bodyText()).includes("Download Manager v0.4.0 is available"), { what: "the banner to close" });
});

test("every view has no axe violations, colour contrast included", async () => {
  // Signed in by the test before; the library with an installed, an updatable and new plug-ins.
  await app.click("//nav/button[span[1]='My Plugins']");
  await waitFor(async () => (await title()) === "My Plugins", { what: "My Plugins" });
  await expectNoViolations("My Plugins");

  await app.click("//nav/button[span[1]='Settings']");
  await app.clickButton("Save Paths");
  await waitForText("Saved ✓");
  await expectNoViolations("Settings with the saved mark");

  await app.click("//nav/button[span[1]='Support']");
  await app.clickButton("Send Message");
  await waitForText("Please add a subject and a message.");
  await expectNoViolations("Support with an error");
  await app.type("input[placeholder='Brief summary']", "Keyboard test");
  await app.type("textarea", "Everything reachable.");
  await app.clickButton("Send Message");
  await waitForText("Thanks — your message was sent.");
  await expectNoViolations("the support thank-you view");
});
