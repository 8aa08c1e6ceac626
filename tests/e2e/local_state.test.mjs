// Settings, the installed manifest and host facts through the real bridge.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { appForFile } from "./harness.mjs";

const { app } = await appForFile({ service: false });

const dataDir = () => join(app.home, "Library/Application Support/TarnvaleAudio/Manager");

test("install paths are saved and reported", async () => {
  assert.deepEqual(await app.invoke("set_custom_install_paths", { vst3Path: "/Volumes/Studio/VST3", auPath: null }), {
    ok: true,
    value: null,
  });
  assert.equal(
    readFileSync(join(dataDir(), "config.json"), "utf8"),
    '{\n  "custom_vst3_path": "/Volumes/Studio/VST3",\n  "custom_au_path": null\n}',
  );
  assert.deepEqual(await app.invoke("get_default_install_paths"), {
    ok: true,
    value: { vst3: ["/Volumes/Studio/VST3"], au: [join(app.home, "Library/Audio/Plug-Ins/Components")] },
  });
});

test("a record is upserted and listed; a record without a version is refused", async () => {
  const entry = {
    plugin_slug: "drift-delay",
    version: "1.2.0",
    installed_at: "2026-12-15T06:00:00.000Z",
    install_paths: ["/x/Drift Delay.vst3"],
    package_path: "/tmp/drift-delay.zip",
  };
  assert.deepEqual(await app.invoke("upsert_installed_plugin", { entry }), { ok: true, value: null });
  assert.deepEqual(await app.invoke("get_installed_manifest"), { ok: true, value: [{ ...entry, beta_only: false }] });

  const before = readFileSync(join(dataDir(), "installed.json"), "utf8");
  const { version, ...withoutVersion } = entry;
  const refused = await app.invoke("upsert_installed_plugin", { entry: withoutVersion });
  assert.equal(refused.ok, false);
  assert.match(refused.error, /^invalid args `entry` for command `upsert_installed_plugin`: .*version/);
  assert.equal(readFileSync(join(dataDir(), "installed.json"), "utf8"), before);
});

test("host facts", async () => {
  assert.deepEqual(await app.invoke("get_current_platform"), { ok: true, value: "macos-arm64" });
  assert.deepEqual(await app.invoke("get_manager_version"), { ok: true, value: "0.3.0" });
  const id = await app.invoke("get_machine_id");
  assert.match(id.value, /^[0-9a-f]{64}$/);
  const info = await app.invoke("get_app_install_info");
  assert.equal(info.ok, true);
  assert.match(info.value.bundlePath, /\/Tarnvale Audio Download Manager\.app$/);
  assert.equal(info.value.runningFromDmg, false);
});
