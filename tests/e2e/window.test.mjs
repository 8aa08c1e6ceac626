// The window keeps to the application's page: an address of another origin,
// whether the page navigates to it or a link asks a new window for it, goes to
// the desktop's handler instead. A script's window.open(), the page's way out
// when that handler refuses, gets a plain browser window for a web address and
// nothing for anything else. And a closed standard output ends nothing early.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";

import { appBinary, appForFile, demoServicePort, recordOpenedUrls, waitFor } from "./harness.mjs";
import { decodePng, distinctColours } from "./png.mjs";

// Addresses handed to the desktop are recorded, not opened in a browser.
const { app, service } = await appForFile({ bin: recordOpenedUrls });
const pageUrl = await app.execute("return location.href");

function openedUrls() {
  try {
    return readFileSync(join(app.home, "opened-urls"), "utf8").split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

const waitForOpened = (url) => waitFor(() => openedUrls().includes(url), { what: `${url} at the desktop's handler` });

// The window still shows our page, and its bridge still answers.
async function assertStillTheApp() {
  assert.equal(await app.execute("return location.href"), pageUrl);
  assert.deepEqual(await app.invoke("get_manager_version"), { ok: true, value: "0.3.0" });
}

// Navigates the page after the script has returned, as a page script would.
const setLocation = (url) => app.execute("setTimeout(() => { location.href = arguments[0]; }, 0)", [url]);

test("the page cannot navigate the window away; web and mail addresses go to the desktop", async () => {
  assert.match(pageUrl, /^tarnvale:\/\/app\//);
  const web = `http://127.0.0.1:${demoServicePort}/`;
  const mail = "mailto:support@tarnvale.example";
  // Refused and not handed on: the shell-open rule does not take them.
  await setLocation("file:///etc/passwd");
  await setLocation("about:blank");
  await setLocation(web);
  await waitForOpened(web);
  await assertStillTheApp();
  await setLocation(mail);
  await waitForOpened(mail);
  await assertStillTheApp();
  assert.deepEqual(openedUrls(), [web, mail]);
  // Still painted as the application, not an error or blank page.
  const picture = decodePng(readFileSync(await app.screenshot("window-after-refused-navigation")));
  assert.ok(distinctColours(picture) > 50, `the screenshot holds only ${distinctColours(picture)} colours`);
  assert.match(app.logText(), /\[WARN\] window: stayed on the page; shell-open refused the address: about:blank\n/);
});

// Requests the demo service saw for `path`.
const requestsFor = (path) => service.requests.filter((request) => request.path === path);

test("a script's new window shows a web address in a window of its own, and nothing else; a link's goes to the desktop", async () => {
  const web = `http://127.0.0.1:${demoServicePort}/account`;
  const fromLink = "https://tarnvale.example/from-a-link";
  // Clicked through WebDriver, so the page acts on a user gesture and no popup blocker stands in the way.
  await app.execute(
    `const bar = document.createElement("div");
     bar.style = "position: fixed; top: 0; left: 0; z-index: 2147483647; background: white";
     for (const [id, address] of arguments[0]) {
       const button = document.createElement("button");
       button.id = id;
       button.textContent = id;
       button.onclick = () => { window.lastOpened = window.open(address); };
       bar.append(button);
     }
     const link = document.createElement("a");
     link.id = "new-window-link";
     link.href = arguments[1];
     link.target = "_blank";
     link.textContent = "link";
     bar.append(link);
     document.body.append(bar);`,
    [
      [
        ["open-web", web],
        ["open-file", "file:///etc/passwd"],
        ["open-page", `${pageUrl}#again`],
      ],
      fromLink,
    ],
  );
  const openedBefore = openedUrls().length;
  await app.click("#open-web");
  await waitFor(() => requestsFor("/account").length === 1, { what: "the new window to load the address" });
  assert.match(app.logText(), new RegExp(`\\[INFO\\] window: opened ${web} in a window of its own\n`));
  // No tie back to the page: the script gets no handle on the new window.
  assert.equal(await app.execute("return window.lastOpened"), null);

  for (const id of ["open-file", "open-page"]) await app.click(`#${id}`);
  await waitFor(() => app.logText().includes(`opened no window for ${pageUrl}#again`), { what: "the page's own address refused" });
  assert.match(app.logText(), /\[WARN\] window: opened no window for file:\/\/\/etc\/passwd; only web addresses get one\n/);

  await app.click("#new-window-link");
  await waitForOpened(fromLink);
  await assertStillTheApp();
  assert.deepEqual(openedUrls().slice(openedBefore), [fromLink]);
  assert.equal((await app.request("GET", `/session/${app.session}/window/handles`)).length, 1);
});

test("a download address the desktop refuses opens in a window of its own, and closing the main window still ends the app", async () => {
  // An upper-case scheme is a web address all the same, but the shell-open rule takes only lower case.
  const downloadUrl = `HTTP://127.0.0.1:${demoServicePort}/download`;
  service.setRelease({ version: "0.4.0", digest: "none", downloadUrl });
  const bodyText = () => app.execute("return document.body.textContent");
  await app.reloadPage();
  await waitFor(async () => (await bodyText()).includes("Forgot password?"), { what: "the sign-in view" });
  await app.type("input[type=email]", "demo@tarnvale.test");
  await app.type("input[type=password]", "tarnvale-demo");
  await app.clickButton("Sign In");
  await waitFor(async () => (await bodyText()).includes("Download Manager v0.4.0 is available"), { what: "the banner" });

  const openedBefore = openedUrls().length;
  await app.clickButton("Download");
  await waitFor(() => requestsFor("/download").length === 1, { what: "the download address in a new window" });
  assert.match(app.logText(), /\[INFO\] window: opened http:\/\/127\.0\.0\.1:\d+\/download in a window of its own\n/);
  assert.equal(openedUrls().length, openedBefore, "the desktop's handler was not asked");
  assert.equal(await app.execute("return location.href"), pageUrl);

  assert.equal(app.processIds().length, 1);
  await app.request("DELETE", `/session/${app.session}/window`);
  await waitFor(() => app.processIds().length === 0, { what: "the application to end" });
});

test("with standard output closed, a start-up failure still leaves its crash line", async () => {
  const home = mkdtempSync(join(tmpdir(), "ta-e2e-home-"));
  try {
    // No display: the manager panics at start, and its crash line goes to the
    // log (echoed on the closed standard output) before panic.log.
    const env = { ...process.env, HOME: home, NO_AT_BRIDGE: "1" };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const child = spawn(appBinary, [], { env, stdio: ["ignore", "pipe", "ignore"] });
    child.stdout.destroy();
    const [, signal] = await new Promise((resolve) => child.on("exit", (...status) => resolve(status)));
    assert.equal(signal, "SIGABRT");
    const crashLog = readFileSync(join(home, "Library/Logs/com.tarnvaleaudio.manager/panic.log"), "utf8");
    assert.match(crashLog, /^\[PANIC\] .* \| error while running application: cannot open a display\n$/);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});
