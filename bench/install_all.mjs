// Times "Install All" in the window beside the same installs one after another,
// alternately (the side that goes first swaps every round), each from no
// installed copy and an empty download cache.
//
//   node bench/install_all.mjs ROUNDS
//
// The vendor stand-in (bench/vendor_stand_in.py) must listen where the page
// is built to reach its vendor service (127.0.0.1:8787, ui/.env), offering the
// products to install and nothing else. Both sides are timed in the page, from
// the press to the result shown: "Install All" from its button to "All N
// installed ✓"; one after another, each card's "Install" pressed once the
// card before shows its result.
//
// Run under a display (scripts/with-display.sh). Prints one JSON line:
// {"all": [seconds...], "oneByOne": [seconds...]}, or the reason on stderr and exits 1.

import { execFileSync } from "node:child_process";
import { rmSync } from "node:fs";
import { join } from "node:path";

import { waitFor } from "../tests/e2e/harness.mjs";
import { libraryPage } from "../tests/e2e/library_page.mjs";
import { timeWithWindow } from "./window.mjs";

const rounds = Number(process.argv[2]);

// What the installs leave behind, so that every round installs afresh.
function clearInstalls(app) {
  const data = join(
    app.home,
    "Library/Application Support/TarnvaleAudio/Manager",
  );
  for (const path of [
    join(app.home, "Library/Audio/Plug-Ins"),
    join(app.tmp, "tarnvale-manager"),
    join(data, "installed.json"),
    join(data, "receipts"),
    join(data, "previous"),
  ])
    rmSync(path, { recursive: true, force: true });
  execFileSync("sync");
}

// Runs a script in the page that ends by calling arguments[0] with its answer.
const inPage = (app, script) =>
  app.request("POST", `/session/${app.session}/execute/async`, {
    script,
    args: [],
  });

// Seconds from pressing "Install All" to its result.
const installAll = (app) =>
  inPage(
    app,
    `const done = arguments[0];
     const header = document.querySelector("header");
     const result = () => header.querySelector("p")?.textContent ?? "";
     const start = performance.now();
     new MutationObserver((changes, observer) => {
       if (!/^(All \\d+ installed|Done)/.test(result())) return;
       observer.disconnect();
       done({ seconds: (performance.now() - start) / 1000, result: result() });
     }).observe(header, { subtree: true, childList: true, characterData: true });
     header.querySelector("button").click();`,
  );

// Seconds from pressing the first card's "Install" to the last card's result,
// each card pressed once the one before has its result.
const oneByOne = (app) =>
  inPage(
    app,
    `const done = arguments[0];
     const cards = [...document.querySelectorAll("li[aria-label]")];
     const status = (card) => card.querySelector("[role=status]")?.parentElement.textContent ?? "";
     const busy = (card) => card.querySelector('button[aria-label^="Installing "]') !== null;
     const start = performance.now();
     (async () => {
       for (const card of cards) {
         card.querySelector('button[aria-label^="Install "]').click();
         await new Promise((resolve) => {
           const observer = new MutationObserver(() => {
             if (busy(card) || !status(card)) return;
             observer.disconnect();
             resolve();
           });
           observer.observe(card, { subtree: true, childList: true, characterData: true });
         });
       }
       const failed = cards.find((card) => !status(card).startsWith("Installed"));
       done({ seconds: (performance.now() - start) / 1000, result: failed ? status(failed) : "All installed" });
     })();`,
  );

await timeWithWindow(async (app) => {
  const { refresh } = libraryPage(app);
  await app.type("input[type=email]", "bench@tarnvale.test");
  await app.type("input[type=password]", "bench");
  await app.clickButton("Sign In");
  const label = () =>
    app.execute(
      "return document.querySelector('header button')?.textContent ?? ''",
    );
  await waitFor(async () => /^Install All \(\d+\)$/.test(await label()), {
    what: "the library",
  });
  const total = await label();

  const times = { all: [], oneByOne: [] };
  for (let round = 0; round < rounds; round++) {
    for (const side of round % 2 === 0
      ? ["all", "oneByOne"]
      : ["oneByOne", "all"]) {
      clearInstalls(app);
      await refresh();
      if ((await label()) !== total)
        throw new Error(`after clearing, the button reads ${await label()}`);
      const { seconds, result } = await (side === "all"
        ? installAll(app)
        : oneByOne(app));
      if (!result.startsWith("All")) throw new Error(`${side}: ${result}`);
      times[side].push(seconds);
    }
  }
  return times;
});
