// The demo service's update images carry the seal the codesign stand-in checks
// (hosttools/linux/codesign), sound or broken as a test asks.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { startDemoService } from "../src/service.mjs";

const codesign = resolve(dirname(fileURLToPath(import.meta.url)), "../../hosttools/linux/codesign");
let service;
before(async () => {
  service = await startDemoService({ port: 0, quiet: true });
});
after(() => service.close());

// The image's app unpacked, and what the codesign stand-in says of it.
async function checkImage(codeSignature) {
  const release = service.setRelease({ version: "0.4.0", ...(codeSignature ? { codeSignature } : {}) });
  const image = Buffer.from(await (await fetch(release.downloadUrl)).arrayBuffer());
  const work = mkdtempSync(join(tmpdir(), "ta-demo-image-"));
  try {
    writeFileSync(join(work, "image.dmg"), image);
    execFileSync("tar", ["-xzf", join(work, "image.dmg"), "-C", work]);
    const app = join(work, "Tarnvale Audio Download Manager.app");
    const verify = spawnSync(codesign, ["--verify", "--deep", "--strict", app], { encoding: "utf8" });
    const shown = spawnSync(codesign, ["-dv", app], { encoding: "utf8" });
    return { verified: verify.status === 0, why: verify.stderr.replaceAll(app, "APP"), team: /^TeamIdentifier=(.*)$/m.exec(shown.stderr)?.[1] };
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

test("an update image's app is sealed for the demo team unless the release says otherwise", async () => {
  assert.deepEqual(await checkImage(undefined), { verified: true, why: "", team: "TVDEMOTEAM" });
  assert.deepEqual(await checkImage("otherTeam"), { verified: true, why: "", team: "OTHERTEAM1" });
  assert.deepEqual(await checkImage("tampered"), {
    verified: false,
    why: "APP: a sealed resource is missing or invalid\nfile modified: APP/Contents/MacOS/tarnvale-manager\n",
    team: "TVDEMOTEAM",
  });
  assert.deepEqual(await checkImage("none"), { verified: false, why: "APP: code object is not signed at all\n", team: undefined });
  assert.throws(() => service.setRelease({ codeSignature: "forged" }), /codeSignature must be valid, tampered, otherTeam or none/);
});
