// Which release keys each build trusts: none for `make build` (named, so that a
// folder once built with a key goes back), the demo vendor service's key for
// `make run` on any port, and whatever scripts/build-demo.sh is given.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, test } from "node:test";
import { fileURLToPath } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const demoKey = readFileSync(join(repo, "devserver/demo-release-key.pub"), "utf8").trim();
const scratch = mkdtempSync(join(tmpdir(), "ta-release-keys-"));
after(() => rmSync(scratch, { recursive: true, force: true }));

/** The recipe lines `make -n TARGET...` would run that configure a build or call build-demo.sh. */
function plannedBuilds(...args) {
  const planned = spawnSync("make", ["-n", ...args], { cwd: repo, encoding: "utf8" });
  assert.equal(planned.status, 0, planned.stderr);
  return planned.stdout.split("\n").filter((line) => /cmake -S|build-demo\.sh/.test(line));
}

test("make build trusts no key, make run the demo service's, on its own port or another", () => {
  assert.match(demoKey, /^[A-Za-z0-9+/]{43}=$/, "the base64 of 32 bytes, as the build checks");
  const cases = [
    [["build"], `"-DTA_RELEASE_KEYS=" `],
    [["test-deploy"], `"-DTA_RELEASE_KEYS=" `],
    [["run"], `"-DTA_RELEASE_KEYS=${demoKey}" `],
    [["run", "DEMO_PORT=9123"], `TA_RELEASE_KEYS="${demoKey}" bash scripts/build-demo.sh 9123 build/demo-9123`],
  ];
  for (const [args, expected] of cases) {
    const builds = plannedBuilds(...args);
    assert.equal(builds.length, 1, `${args.join(" ")}: ${builds}`);
    assert.ok(builds[0].includes(expected), `${args.join(" ")}: ${builds[0]}`);
  }
});

test("build-demo.sh configures the keys it is given, and none when given none", () => {
  // Stand-ins for the page's tools and for cmake, which notes how it was called.
  const bin = join(scratch, "bin");
  mkdirSync(bin);
  const calls = join(scratch, "cmake-calls");
  writeFileSync(join(bin, "npx"), "#!/bin/sh\nexit 0\n");
  writeFileSync(join(bin, "cmake"), `#!/bin/sh\nprintf '%s\\n' "$*" >> "${calls}"\n`);
  for (const tool of ["npx", "cmake"]) chmodSync(join(bin, tool), 0o755);

  const configured = (keys) => {
    rmSync(calls, { force: true });
    const env = { ...process.env, PATH: `${bin}:${process.env.PATH}`, JOBS: "1" };
    if (keys === undefined) delete env.TA_RELEASE_KEYS;
    else env.TA_RELEASE_KEYS = keys;
    const run = spawnSync("bash", [join(repo, "scripts/build-demo.sh"), "9123", join(scratch, "build")], { env, encoding: "utf8" });
    assert.equal(run.status, 0, run.stderr);
    const [configure, ...rest] = readFileSync(calls, "utf8").trim().split("\n");
    assert.match(rest.join("\n"), /^--build /);
    return configure.split(" ").filter((argument) => argument.startsWith("-DTA_RELEASE_KEYS"));
  };

  assert.deepEqual(configured(`${demoKey},${"A".repeat(43)}=`), [`-DTA_RELEASE_KEYS=${demoKey},${"A".repeat(43)}=`]);
  assert.deepEqual(configured(undefined), ["-DTA_RELEASE_KEYS="]);
  assert.deepEqual(configured(""), ["-DTA_RELEASE_KEYS="]);
});

test("the build refuses every key the manager could not read, so none starts only to stop", () => {
  /** The configure step's status and output for these release keys (no window, no tests: only the checks). */
  const configure = (keys) => {
    const build = mkdtempSync(join(scratch, "configure-"));
    const run = spawnSync("cmake", ["-S", repo, "-B", build, "-DTA_BUILD_APP=OFF", "-DTA_BUILD_TESTS=OFF", `-DTA_RELEASE_KEYS=${keys}`], {
      encoding: "utf8",
    });
    rmSync(build, { recursive: true, force: true });
    return run;
  };
  const prefix = demoKey.slice(0, 42);
  const refused = [
    ["33 bytes, no padding", `${prefix}${demoKey[42]}A`],
    ["31 bytes, two padding signs", `${prefix}==`],
    ["bits set past the 32nd byte", `${prefix}9=`],
    ["an empty key after a comma", `${demoKey},`],
  ];
  for (const [what, keys] of refused) {
    const run = configure(keys);
    assert.notEqual(run.status, 0, `${what}: configured`);
    assert.match(run.stderr, /TA_RELEASE_KEYS: "[^"]*" is not/, what);
  }
  const taken = configure(` ${demoKey} , ${"A".repeat(43)}= `);
  assert.equal(taken.status, 0, taken.stderr);
});
