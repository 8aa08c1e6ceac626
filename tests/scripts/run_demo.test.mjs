// scripts/run.sh, behind `make run`: the demo vendor service on DEMO_PORT and
// the manager of a build folder, beside a demo that already runs.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, test } from "node:test";
import { fileURLToPath } from "node:url";

import { freePort } from "../e2e/harness.mjs";

const script = resolve(dirname(fileURLToPath(import.meta.url)), "../../scripts/run.sh");
const build = mkdtempSync(join(tmpdir(), "ta-run-demo-"));
after(() => rmSync(build, { recursive: true, force: true }));

// A stand-in for the manager: it records that it ran and whether the service answered.
const macos = join(build, "Tarnvale Audio Download Manager.app/Contents/MacOS");
mkdirSync(macos, { recursive: true });
writeFileSync(
  join(macos, "tarnvale-manager"),
  `#!/bin/sh\nexec node -e 'fetch(process.argv[1]).then((r) => require("fs").writeFileSync(process.argv[2], String(r.status)))' "http://127.0.0.1:$DEMO_PORT/" "${build}/manager-saw"\n`,
);
chmodSync(join(macos, "tarnvale-manager"), 0o755);

const serviceLog = join(build, "demo-service.log");
const earlierLines = "[demo-service] listening on http://127.0.0.1:8787\nGET /api/catalogue 200\n";

/** A listener on a port of the system's choosing, standing in for a running demo. */
async function takenPort() {
  const server = createServer();
  await new Promise((resolveListen) => server.listen(0, "127.0.0.1", resolveListen));
  after(() => server.close());
  return server.address().port;
}

// A display is named, so the stand-in runs without a virtual one.
const runDemo = (port, ...args) =>
  spawnSync("bash", [script, ...args], {
    env: { ...process.env, DEMO_PORT: String(port), DISPLAY: ":99" },
    encoding: "utf8",
  });

test("on a taken port it says so and how to pick another, and leaves the running demo's log alone", async () => {
  const port = await takenPort();
  writeFileSync(serviceLog, earlierLines);
  for (const args of [["--check"], [build]]) {
    const run = runDemo(port, ...args);
    assert.equal(run.status, 1, run.stderr);
    assert.match(
      run.stderr,
      new RegExp(`^Port ${port} is taken .*Run the demo on another port: make run DEMO_PORT=\\d+\\n$`),
    );
    assert.equal(readFileSync(serviceLog, "utf8"), earlierLines);
  }
});

test("on a free port it starts the service there for the manager, adding to the log", async () => {
  const port = await freePort();
  writeFileSync(serviceLog, earlierLines);
  const run = runDemo(port, build);
  assert.equal(run.status, 0, run.stderr);
  assert.match(run.stdout, new RegExp(`^Demo vendor service: listening on http://127\\.0\\.0\\.1:${port} `, "m"));
  assert.equal(readFileSync(join(build, "manager-saw"), "utf8"), "200");
  const log = readFileSync(serviceLog, "utf8");
  assert.ok(log.startsWith(earlierLines + `[demo-service] listening on http://127.0.0.1:${port} `), log);
});
