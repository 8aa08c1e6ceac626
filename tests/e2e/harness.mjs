// Drives the real application through WebKitWebDriver (W3C WebDriver), with a
// temporary HOME and TMPDIR and the host-tool stand-ins first on PATH.

import { spawn, spawnSync } from "node:child_process";
import { chmodSync, mkdtempSync, mkdirSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after } from "node:test";
import { fileURLToPath } from "node:url";

export const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
// The build under test and the demo vendor service port it was made against:
// scripts/e2e.sh makes a build of its own, so the suite runs beside `make run`;
// otherwise the one `make build` makes, against the port in ui/.env.
const buildDir = process.env.TA_E2E_BUILD ?? join(repo, "build");
export const demoServicePort = Number(process.env.TA_E2E_SERVICE_PORT ?? 8787);
export const appBinary = join(buildDir, "Tarnvale Audio Download Manager.app/Contents/MacOS/tarnvale-manager");
export const programBinary = join(buildDir, "tarnvale");
export const screenshotDir = join(repo, "build/e2e-screenshots");

// The release keys the build under test trusts (its TA_RELEASE_KEYS), none when it was made without.
export function trustedReleaseKeys() {
  const cache = readFileSync(join(buildDir, "CMakeCache.txt"), "utf8");
  const keys = /^TA_RELEASE_KEYS:STRING=(.*)$/m.exec(cache)?.[1] ?? "";
  return keys.split(",").filter(Boolean);
}
const hostTools = join(repo, "hosttools/linux");

// A command prefix that runs the rest in a private mount namespace whose root is
// a throwaway overlay of the real one (scripts/isolated-root.sh), so it may make
// /Applications or /Users without touching this machine.
export const isolatedRoot = ["bash", join(repo, "scripts/isolated-root.sh")];

// Why this machine cannot run a command under isolatedRoot; null where it can.
export function isolationRefusal() {
  const probe = spawnSync(isolatedRoot[0], [...isolatedRoot.slice(1), "true"]);
  return probe.status === 0 ? null : String(probe.stderr);
}

// HOME as on a Mac, so the folders the application shows read as there ("~/Library/…").
export const macHome = "/Users/demo";

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

// W3C WebDriver's codes for the keys that type no text.
export const Key = { Tab: "\uE004", Enter: "\uE007", Escape: "\uE00C", Space: " " };

const axeScript = join(repo, "ui/node_modules/axe-core/axe.min.js");

// How W3C WebDriver names an element reference.
const elementKey = "element-6066-11e4-a52e-4f735466cecf";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(check, { timeoutMs = 20000, what = "condition" } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// The demo vendor service on the port the page is built against, in this
// process, quiet. One per test file; see devserver/README.md.
export async function startDemoService(options = {}) {
  const { startDemoService: start } = await import("../../devserver/src/service.mjs");
  return start({ port: demoServicePort, quiet: true, ...options });
}

// For appForFile's `bin`: an xdg-open that records the addresses it is given in
// $HOME/opened-urls instead of opening them.
export function recordOpenedUrls(bin) {
  writeFileSync(join(bin, "xdg-open"), '#!/bin/sh\necho "$@" >> "$HOME/opened-urls"\n');
  chmodSync(join(bin, "xdg-open"), 0o755);
}

/**
 * Starts what a test file drives, and stops it after the file's tests: the demo
 * vendor service (with the options in `service`; false for none) and the
 * application against it, launched with App.launch's options and
 *   bin      a function that fills a temporary folder put first on PATH, for
 *            stand-ins of desktop tools
 *   macHome  where the machine allows it (isolatedRoot), the application's HOME
 *            is macHome, a link to its temporary home
 *   cleanup  removes what else the file made for it, once the application and
 *            the service have stopped, or have failed to start
 * Resolves with { app, service, home }, `home` being HOME as the application
 * sees it. Called at the top of a test file, so its tests see them as constants:
 *   const { app, service } = await appForFile();
 */
export async function appForFile({
  service: serviceOptions = {},
  bin,
  macHome: onMacHome = false,
  cleanup,
  ...launch
} = {}) {
  // What to stop or remove, the last first. A start that fails ends the test
  // file before node:test runs its `after` hooks, so it stops them itself.
  const started = cleanup ? [cleanup] : [];
  const stop = async () => {
    while (started.length) await started.pop()();
  };
  try {
    const service = serviceOptions ? await startDemoService(serviceOptions) : undefined;
    if (service) started.push(() => service.close());
    if (bin) {
      const folder = mkdtempSync(join(tmpdir(), "ta-e2e-bin-"));
      started.push(() => rmSync(folder, { recursive: true, force: true }));
      bin(folder);
      launch.env = { PATH: `${folder}:${hostTools}:${process.env.PATH}`, ...launch.env };
    }
    const linkHome = onMacHome && isolationRefusal() === null;
    if (linkHome) {
      const command = `mkdir -p /Users && ln -s "$HOME" ${macHome} && HOME=${macHome} exec "$@"`;
      launch.prefix = [...isolatedRoot, "bash", "-c", command, "users-home", ...(launch.prefix ?? [])];
    }
    const app = await App.launch(launch);
    started.push(() => app.quit());
    after(stop);
    return { app, service, home: linkHome ? macHome : app.home };
  } catch (error) {
    await stop();
    throw error;
  }
}

// The application's page may be used once its script has taken over the first
// screen, which the built page shows, inert, before the script has run.
const pageIsLive =
  "return document.readyState === 'complete' && !!window.nativeBridge && !document.querySelector('#root[inert]')";

// One running application under WebKitWebDriver.
export class App {
  // `prefix` runs the driver (and so the app) through another command, such as
  // scripts/isolated-root.sh; `binary` replaces the application executable, and
  // `ready` is the script that answers true once its page may be used. `home`
  // and `tmp` start it on the folders of an earlier run (one that quit with
  // keepFiles), as a restart does; by default each run has fresh ones.
  static async launch({
    env = {},
    prefix = [],
    binary = appBinary,
    ready = pageIsLive,
    home = mkdtempSync(join(tmpdir(), "ta-e2e-home-")),
    tmp = mkdtempSync(join(tmpdir(), "ta-e2e-tmp-")),
  } = {}) {
    const app = new App();
    app.ready = ready;
    app.home = home;
    app.tmp = tmp;
    const port = await freePort();
    app.base = `http://127.0.0.1:${port}`;
    app.output = "";
    const [command, ...args] = [...prefix, "WebKitWebDriver", `--port=${port}`];
    app.driver = spawn(command, args, {
      env: {
        ...process.env,
        HOME: app.home,
        TMPDIR: app.tmp,
        PATH: `${hostTools}:${process.env.PATH}`,
        NO_AT_BRIDGE: "1",
        ...env,
      },
      stdio: ["ignore", "pipe", "pipe"],
      // Its own process group, so quit() ends everything it started (a prefix
      // command puts processes between us and the driver).
      detached: true,
    });
    app.driver.stdout.on("data", (chunk) => (app.output += chunk));
    app.driver.stderr.on("data", (chunk) => (app.output += chunk));

    try {
      await waitFor(
        async () => {
          try {
            return (await fetch(`${app.base}/status`)).ok;
          } catch {
            return false;
          }
        },
        { what: "WebKitWebDriver" },
      );
      const session = await app.request("POST", "/session", {
        capabilities: {
          alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation"] } },
        },
      });
      app.session = session.sessionId;
      // Element look-ups wait for the page to render what they ask for.
      await app.request("POST", `/session/${app.session}/timeouts`, { implicit: 10000 });
      await waitFor(() => app.execute(ready), { what: "the page" });
    } catch (error) {
      // A driver left running would keep the test process alive.
      await app.quit();
      throw error;
    }
    return app;
  }

  async request(method, path, body) {
    const response = await fetch(`${this.base}${path}`, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  execute(script, args = []) {
    return this.request("POST", `/session/${this.session}/execute/sync`, { script, args });
  }

  // Loads the page again and returns once the new page may be used; a script run
  // while the old one unloads would fail with "no such frame".
  async reloadPage() {
    await this.request("POST", `/session/${this.session}/refresh`, {});
    await waitFor(() => this.execute(this.ready), { what: "the page" });
  }

  // Calls a bridge operation in the page: {ok: true, value} or {ok: false, error}.
  bridge(operation, ...args) {
    return this.request("POST", `/session/${this.session}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];
        window.nativeBridge[arguments[0]](...arguments[1]).then(
          (value) => done({ ok: true, value: value ?? null }),
          (error) => done({ ok: false, error: String(error) }));`,
      args: [operation, args],
    });
  }

  invoke(command, args = {}) {
    return this.bridge("invoke", command, args);
  }

  logText() {
    try {
      return readFileSync(join(this.home, "Library/Logs/com.tarnvaleaudio.manager/manager.log"), "utf8");
    } catch {
      return "";
    }
  }

  // The id of the first element matching a CSS selector, or (starting with "/") an XPath.
  async find(selector) {
    const using = selector.startsWith("/") ? "xpath" : "css selector";
    return (await this.request("POST", `/session/${this.session}/element`, { using, value: selector }))[elementKey];
  }

  async click(selector) {
    await this.request("POST", `/session/${this.session}/element/${await this.find(selector)}/click`, {});
  }

  // Types into a field (CSS selector) as a user does, key by key; with `replace`,
  // over what it holds.
  async type(selector, text, { replace = false } = {}) {
    if (replace) await this.execute("document.querySelector(arguments[0]).select()", [selector]);
    await this.request("POST", `/session/${this.session}/element/${await this.find(selector)}/value`, { text });
  }

  // Presses keys one after another on whatever has focus, as a keyboard does;
  // a text is typed character by character.
  async press(...keys) {
    const actions = keys.flatMap((key) => [...key]).flatMap((value) => [
      { type: "keyDown", value },
      { type: "keyUp", value },
    ]);
    await this.request("POST", `/session/${this.session}/actions`, { actions: [{ type: "key", id: "keyboard", actions }] });
  }

  // What has focus: its accessible label or text, and whether a focus ring is drawn around it.
  focused() {
    return this.execute(`const element = document.activeElement;
      if (!element || element === document.body) return null;
      const style = getComputedStyle(element);
      return {
        tag: element.tagName.toLowerCase(),
        name: element.getAttribute("aria-label") || element.textContent.trim(),
        ring: style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0,
      };`);
  }

  // The axe-core violations of the page as it is now, as "rule: element why" lines.
  // A contrast axe could not decide counts too, unless the element is hidden from
  // assistive technology as decoration (the card avatars' initials) or holds no
  // text (the "✕" buttons).
  async axeViolations() {
    if (!(await this.execute("return !!window.axe"))) await this.execute(readFileSync(axeScript, "utf8"));
    return this.request("POST", `/session/${this.session}/execute/async`, {
      script: `const done = arguments[0];
        const lines = (results) => results.flatMap(({ id, nodes }) =>
          nodes.map((node) => id + ": " + node.target.join(" ") + " " + (node.failureSummary || "").replace(/\\s+/g, " ")));
        // Colours are judged once the transitions running now have ended: a
        // button half-way through its fade is neither of its two colours.
        const ending = document.getAnimations()
          .filter((animation) => animation.effect?.getComputedTiming().iterations !== Infinity)
          .map((animation) => animation.finished.catch(() => {}));
        Promise.all(ending).then(() => axe.run(document)).then(
          ({ violations, incomplete }) => {
            const readable = (node) =>
              !document.querySelector(node.target[0])?.closest("[aria-hidden=true]") && !/only non-text characters/.test(node.failureSummary);
            const undecided = incomplete
              .filter(({ id }) => id === "color-contrast")
              .map((result) => ({ ...result, nodes: result.nodes.filter(readable) }));
            done([...lines(violations), ...lines(undecided)]);
          },
          (error) => done(["axe failed: " + error]));`,
      args: [],
    });
  }

  // Clicks the button whose own text is `label` (as written in the page, before styling).
  clickButton(label) {
    return this.click(`//button[normalize-space(.)=${JSON.stringify(label)}]`);
  }

  // Resolves once fonts are in and two more frames are painted.
  painted() {
    return this.request("POST", `/session/${this.session}/execute/async`, {
      script: `const done = arguments[0];
        document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(null))));`,
      args: [],
    });
  }

  async screenshot(name) {
    // Painted first, so the picture shows what the DOM says. The shell draws
    // without compositing, and then WebKitGTK takes the picture at the next
    // paint, which a still page never makes: keep it repainting, invisibly,
    // until the picture is taken.
    await this.painted();
    await this.execute(`window.screenshotRepaint = setInterval(() => {
      document.body.style.outline = document.body.style.outline ? "" : "1px solid transparent";
    }, 50);`);
    const png = await this.request("GET", `/session/${this.session}/screenshot`);
    await this.execute(`clearInterval(window.screenshotRepaint); document.body.style.outline = "";`);
    mkdirSync(screenshotDir, { recursive: true });
    const file = join(screenshotDir, `${name}.png`);
    writeFileSync(file, Buffer.from(png, "base64"));
    return file;
  }

  // Process ids of this launch's application (found by its executable and HOME).
  processIds() {
    const ids = [];
    for (const entry of readdirSync("/proc")) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        if (readlinkSync(`/proc/${entry}/exe`) !== appBinary) continue;
        const environment = readFileSync(`/proc/${entry}/environ`, "utf8").split("\0");
        if (environment.includes(`HOME=${this.home}`)) ids.push(Number(entry));
      } catch {
        // The process ended while we looked.
      }
    }
    return ids;
  }

  // Ends the application; its HOME and TMPDIR go too unless `keepFiles`.
  async quit({ keepFiles = false } = {}) {
    try {
      // The window may already be closed by a test; ending the session is best effort.
      if (this.session) await this.request("DELETE", `/session/${this.session}`).catch(() => {});
    } finally {
      try {
        process.kill(-this.driver.pid, "SIGTERM");
      } catch {
        // Already gone.
      }
      if (!keepFiles) {
        rmSync(this.home, { recursive: true, force: true });
        rmSync(this.tmp, { recursive: true, force: true });
      }
    }
  }
}
