// scripts/run-tests.sh, the runner behind `make test`: every suite runs to its
// end and the summary is the last thing printed, a failed suite in it as failed.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, test } from "node:test";
import { fileURLToPath } from "node:url";

const runner = resolve(dirname(fileURLToPath(import.meta.url)), "../../scripts/run-tests.sh");
const folder = mkdtempSync(join(tmpdir(), "ta-run-tests-"));
after(() => rmSync(folder, { recursive: true, force: true }));

// Suites that print what each runner prints at its end (Vitest in colour).
writeFileSync(
  join(folder, "Makefile"),
  [
    "ctest-failing:\n\t@echo '93% tests passed, 9 tests failed out of 121'; exit 8",
    "vitest:\n\t@printf ' Test Files  3 passed (3)\\n      Tests  \\033[32m41 passed\\033[39m (41)\\n'",
    "vitest-failing:\n\t@printf '      Tests  2 failed | 39 passed (41)\\n'; exit 1",
    "node-test:\n\t@printf '# Subtest: a\\n    # pass 1\\n# tests 5\\n# pass 5\\n# fail 0\\n'",
    "fuzz:\n\t@echo 'fuzz targets: 12 passed, 0 failed'",
    "no-counts:\n\t@echo 'formatted'",
    "ends-talking:\n\t@echo 'DICT: a fuzzer printing its dictionary'",
    "",
  ].join("\n"),
);

function runSuites(suites) {
  const run = spawnSync("bash", [runner, ...suites], {
    cwd: folder,
    env: { ...process.env, MAKE: "make", TEST_RESULTS: folder },
    encoding: "utf8",
  });
  const lines = run.stdout.trimEnd().split("\n");
  return { status: run.status, lines, summary: readFileSync(join(folder, "test-summary.txt"), "utf8") };
}

test("the summary comes last: each suite with passed or failed and its counts, a failed one among the rest", () => {
  const suites = ["ctest-failing", "vitest", "vitest-failing", "node-test", "fuzz", "no-counts", "ends-talking"];
  const { status, lines, summary } = runSuites(suites);
  assert.equal(status, 1);
  const table = lines.slice(-suites.length - 1, -1);
  assert.deepEqual(
    table.map((line) => line.replace(/ +\d+s\b/, " Ns").replace(/ +/g, " ")),
    [
      "ctest-failing FAILED Ns 112 passed, 9 failed",
      "vitest passed Ns 41 passed, 0 failed",
      "vitest-failing FAILED Ns 39 passed, 2 failed",
      "node-test passed Ns 5 passed, 0 failed",
      "fuzz passed Ns 12 passed, 0 failed",
      "no-counts passed Ns",
      "ends-talking passed Ns",
    ],
  );
  assert.equal(lines.at(-1), "2 of 7 suites failed.");
  assert.equal(summary, table.join("\n") + "\n");
});

test("all passed exits 0 and says so", () => {
  const { status, lines } = runSuites(["vitest", "no-counts"]);
  assert.equal(status, 0);
  assert.match(lines.at(-3), /^vitest +passed/);
  assert.match(lines.at(-2), /^no-counts +passed/);
  assert.equal(lines.at(-1), "All 2 suites passed.");
});
