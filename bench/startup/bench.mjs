// The manager against the floor program, side by side in one run, taking turns:
// (a) seconds from process start to the first complete screen, and (b) the
// total PSS of the process tree (the program and its WebKit processes) once it
// shows its library of fifty plug-ins (the floor: its static page). Prints each
// median and the manager's ratio to the floor with compositing off (it draws
// without compositing too: like for like) next to its goal, and its ratio to
// the floor as WebKit sets it up by default for reference; and (c) the manager's time
// from the click on Sign In to its library shown.
// Started by run.sh, which builds everything and provides the display.

import { execFile } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { PRODUCTS } from "../../devserver/src/catalogue.mjs";
import { App, appBinary, repo, startDemoService, waitFor } from "../../tests/e2e/harness.mjs";

const runs = Number(process.env.STARTUP_RUNS ?? 5);
// How long a picture must stay unchanged to count as the complete screen.
const settleMs = Number(process.env.STARTUP_SETTLE_MS ?? 1500);
// How long a program rests after showing its screen before its memory is read.
const restMs = Number(process.env.STARTUP_REST_MS ?? 5000);
const goal = 1.1;
const libraryProducts = 50;

// The manager draws without compositing, so the goal is measured against the
// floor with compositing off; the floor as WebKit sets it up by default is
// shown beside it (see docs/startup.md).
// The floor's static page is all there once loaded; the manager shows its
// library once signed in.
const floorBinary = join(repo, "build/startup/ta_startup_floor");
const pageLoaded = "return document.readyState === 'complete'";
const programs = {
  floor: { binary: floorBinary, title: "Start-up floor", ready: pageLoaded },
  "floor, no compositing": {
    binary: floorBinary,
    title: "Start-up floor",
    ready: pageLoaded,
    env: { WEBKIT_DISABLE_COMPOSITING_MODE: "1" },
  },
  manager: { binary: appBinary, title: "Tarnvale Audio Download Manager", signIn },
};
const firstScreenTimer = join(repo, "build/startup/ta_first_screen");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The demo catalogue grown to fifty plug-ins, in this process only (the service
// builds its packages from this list when it starts).
function growCatalogue() {
  for (let n = PRODUCTS.length + 1; n <= libraryProducts; n++) {
    const id = String(n).padStart(2, "0");
    PRODUCTS.push({ productId: `prod_bench_${id}`, slug: `bench-plugin-${id}`, name: `Bench Plug-in ${id}`, releases: { "macos-arm64": "1.0.0" } });
  }
}

// A fresh HOME and TMPDIR for each launch, so no run inherits another's caches.
function launchEnvironment(extra = {}) {
  const home = mkdtempSync(join(tmpdir(), "ta-startup-home-"));
  const tmp = mkdtempSync(join(tmpdir(), "ta-startup-tmp-"));
  const env = { ...process.env, HOME: home, TMPDIR: tmp, PATH: `${join(repo, "hosttools/linux")}:${process.env.PATH}`, NO_AT_BRIDGE: "1", ...extra };
  return { env, cleanUp: () => [home, tmp].forEach((folder) => rmSync(folder, { recursive: true, force: true })) };
}

async function firstScreenSeconds({ binary, title, env: extra }) {
  const { env, cleanUp } = launchEnvironment(extra);
  try {
    const { stdout } = await promisify(execFile)(firstScreenTimer, [title, String(settleMs), "--", binary], { env });
    return Number(stdout);
  } finally {
    cleanUp();
  }
}

const pageShows = (app, text) =>
  waitFor(() => app.execute("return document.body.textContent.includes(arguments[0])", [text]), { what: `"${text}"`, timeoutMs: 30000 });


// Signs in and returns the milliseconds, timed in the page, from the click on
// Sign In to the first frame that shows the whole library.
async function signIn(app) {
  await pageShows(app, "Forgot password?");
  await app.type("input[type=email]", "demo@tarnvale.test");
  await app.type("input[type=password]", "tarnvale-demo");
  await app.execute(
    `const lastName = arguments[0];
    const timer = (window.signInTimer = {});
    document.addEventListener("click", () => (timer.clicked = performance.now()), { capture: true, once: true });
    new MutationObserver((_, observer) => {
      if (!document.body.textContent.includes(lastName)) return;
      observer.disconnect();
      requestAnimationFrame(() => (timer.shown = performance.now()));
    }).observe(document.body, { childList: true, subtree: true, characterData: true });`,
    [PRODUCTS.at(-1).name],
  );
  await app.clickButton("Sign In");
  const timer = await waitFor(() => app.execute("return window.signInTimer.shown && window.signInTimer"), {
    what: "the library",
    timeoutMs: 30000,
  });
  return timer.shown - timer.clicked;
}

// Kilobytes of PSS summed over every process below `root` (not `root` itself).
function treePssKb(root) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      children.set(parent, [...(children.get(parent) ?? []), Number(entry)]);
    } catch {
      // The process ended while we looked.
    }
  }
  let total = 0;
  const pending = [...(children.get(root) ?? [])];
  while (pending.length) {
    const pid = pending.pop();
    pending.push(...(children.get(pid) ?? []));
    try {
      total += Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))[1]);
    } catch {
      // The process ended while we looked.
    }
  }
  return total;
}

// The total PSS once the library is shown, and how long the sign-in took to
// show it (null for a program with nothing to sign in to).
async function showLibrary({ binary, env, ready, signIn }) {
  const app = await App.launch({ binary, env, ready });
  try {
    const signInMs = (await signIn?.(app)) ?? null;
    await app.painted();
    await sleep(restMs);
    // The driver's own memory is not the program's: count only what it started.
    return { pssMb: treePssKb(app.driver.pid) / 1024, signInMs };
  } finally {
    await app.quit();
    await sleep(500);  // let its processes go before the next launch is measured
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const names = Object.keys(programs);

function report(label, unit, figures) {
  const shown = (name) => `${name} ${median(figures[name]).toFixed(unit === "s" ? 3 : 1)} ${unit}`;
  const ratio = (name) => median(figures.manager) / median(figures[name]);
  const likeForLike = ratio("floor, no compositing");
  console.log(`${label}: ${names.map(shown).join(" | ")}`);
  console.log(
    `  manager / floor with no compositing ${likeForLike.toFixed(2)}× (goal ≤ ${goal}×: ${likeForLike <= goal ? "met" : "NOT met"})`,
  );
  console.log(`  manager / floor ${ratio("floor").toFixed(2)}× (for reference)`);
}

growCatalogue();
const service = await startDemoService();
const seconds = Object.fromEntries(names.map((name) => [name, []]));
const megabytes = Object.fromEntries(names.map((name) => [name, []]));
const signInMilliseconds = [];
try {
  for (let run = 1; run <= runs; run++) {
    // Rotate which goes first, so none always meets a warmer machine.
    const order = names.map((_, i) => names[(i + run) % names.length]);
    for (const name of order) seconds[name].push(await firstScreenSeconds(programs[name]));
    for (const name of order) {
      const { pssMb, signInMs } = await showLibrary(programs[name]);
      megabytes[name].push(pssMb);
      if (signInMs !== null) signInMilliseconds.push(signInMs);
    }
    console.error(
      `run ${run}/${runs}: ` +
        order.map((name) => `${name} ${seconds[name].at(-1).toFixed(3)} s, ${megabytes[name].at(-1).toFixed(1)} MB`).join("; ") +
        `; sign-in ${signInMilliseconds.at(-1).toFixed(0)} ms`,
    );
  }
} finally {
  await service.close();
}

console.log(`\nMedians of ${runs} runs, taking turns (settle ${settleMs} ms; memory read ${restMs} ms after the screen is shown)`);
report("first complete screen", "s", seconds);
report(`total PSS, library of ${libraryProducts} shown`, "MB", megabytes);
console.log(`manager, Sign In clicked to the library of ${libraryProducts} shown: ${median(signInMilliseconds).toFixed(0)} ms`);
