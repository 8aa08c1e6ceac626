// The `tarnvale` program against the demo vendor service: signing in, the
// library, installs; no connection; the window beside it on the same HOME,
// each seeing the other's work and taking turns on one plug-in; and offline
// packs installed on a computer with neither the service nor a sign-in.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import {
  cpSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";

import { App, programBinary as program, repo, startDemoService, waitFor } from "./harness.mjs";
import { libraryPage } from "./library_page.mjs";

const hostTools = join(repo, "hosttools/linux");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const service = await startDemoService();
// The signed-in user's folders, shared by the program's runs and the window.
const home = mkdtempSync(join(tmpdir(), "ta-e2e-home-"));
const tmp = mkdtempSync(join(tmpdir(), "ta-e2e-tmp-"));
// Packs, and the folders of other computers.
const scratch = mkdtempSync(join(tmpdir(), "ta-e2e-cli-"));
let app;
after(async () => {
  await app?.quit();
  await service.close();
  rmSync(home, { recursive: true, force: true });
  rmSync(tmp, { recursive: true, force: true });
  rmSync(scratch, { recursive: true, force: true });
});

const dataFolderOf = (someHome) => join(someHome, "Library/Application Support/TarnvaleAudio/Manager");
const dataFolder = dataFolderOf(home);
const plugIns = join(home, "Library/Audio/Plug-Ins");
const records = (someHome = home) => JSON.parse(readFileSync(join(dataFolderOf(someHome), "installed.json"), "utf8"));

/**
 * Starts the program (or `command`) on `home` and `tmp` (unless given others)
 * with nothing else of this process's environment but PATH (the host-tool
 * stand-ins first).
 * `events` fills with the JSON lines as they come; `done` resolves with
 * {code, stdout, stderr, events}.
 */
function startProgram(args, { home: runHome = home, tmp: runTmp = tmp, env = {}, input = "", command = program } = {}) {
  const child = spawn(command, args, {
    env: { HOME: runHome, TMPDIR: runTmp, PATH: `${hostTools}:${process.env.PATH}`, ...env },
  });
  const run = { child, events: [], stdout: "", stderr: "", onEvent: () => {} };
  let pending = "";
  child.stdout.on("data", (chunk) => {
    run.stdout += chunk;
    pending += chunk;
    const lines = pending.split("\n");
    pending = lines.pop();
    if (!args.includes("--json")) return;
    for (const line of lines) {
      const event = JSON.parse(line);
      run.events.push(event);
      run.onEvent(event);
    }
  });
  child.stderr.on("data", (chunk) => (run.stderr += chunk));
  child.stdin.end(input);
  run.done = new Promise((resolve, reject) => {
    child.on("error", reject);
    child.on("close", (code) => resolve({ code, stdout: run.stdout, stderr: run.stderr, events: run.events }));
  });
  return run;
}

const tarnvale = (args, options) => startProgram(args, options).done;
const eventsNamed = (run, name) => run.events.filter((event) => event.event === name);
const resultOf = (run) => run.events.at(-1);

const releases = { "drift-delay": "1.4.2", "halo-verb": "2.1.0", "vox-leveler": "1.10.0" };
const names = { "drift-delay": "Drift Delay", "halo-verb": "Halo Verb", "vox-leveler": "Vox Leveler" };
const bundlesOf = (slug, folder = plugIns) => [
  join(folder, `VST3/${names[slug]}.vst3`),
  join(folder, `Components/${names[slug]}.component`),
];
const grainCloud = [join(plugIns, "VST3/Grain Cloud.vst3"), join(plugIns, "Components/Grain Cloud.component")];

test("login, status, list, and install --all that installs what is missing once", async () => {
  const refused = await tarnvale(["login", "--email", "demo@tarnvale.test"], { input: "not-the-password\n" });
  assert.equal(refused.code, 3);
  assert.match(refused.stderr, /Invalid email or password/);
  assert.equal(existsSync(join(dataFolder, "session.json")), false);

  const login = await tarnvale(["--json", "login", "--email", "demo@tarnvale.test"], {
    env: { TARNVALE_PASSWORD: "tarnvale-demo" },
  });
  assert.deepEqual(login.events, [
    { event: "signedIn", email: "demo@tarnvale.test" },
    { event: "result", exitCode: 0, changed: 1 },
  ]);
  assert.equal(login.code, 0);
  const session = join(dataFolder, "session.json");
  assert.equal(statSync(session).mode & 0o777, 0o600);
  assert.ok(!readFileSync(session, "utf8").includes("tarnvale-demo"), "the password is not kept");

  // The service is the page's unless TARNVALE_API_BASE says otherwise.
  const status = await tarnvale(["status", "--json"]);
  const { managerVersion, ...shown } = status.events[0];
  assert.deepEqual(shown, {
    event: "status",
    signedIn: true,
    email: "demo@tarnvale.test",
    platform: "macos-arm64",
    vst3: join(plugIns, "VST3"),
    au: join(plugIns, "Components"),
    service: service.url,
  });
  assert.match(managerVersion, /^\d+\.\d+\.\d+/);

  const list = await tarnvale(["--json", "list"]);
  assert.equal(list.code, 0);
  const listed = eventsNamed(list, "plugin").map(({ slug, betaOnly, installedVersion, availableVersion, state }) => [
    slug,
    { betaOnly, installedVersion, availableVersion, state },
  ]);
  assert.deepEqual(Object.fromEntries(listed), {
    "drift-delay": { betaOnly: false, installedVersion: null, availableVersion: "1.4.2", state: "Not Installed" },
    "halo-verb": { betaOnly: false, installedVersion: null, availableVersion: "2.1.0", state: "Not Installed" },
    "vox-leveler": { betaOnly: false, installedVersion: null, availableVersion: "1.10.0", state: "Not Installed" },
    "grain-cloud-beta": { betaOnly: true, installedVersion: null, availableVersion: "0.9.0", state: "Not Installed" },
    "tape-echo": { betaOnly: false, installedVersion: null, availableVersion: null, state: "Not Installed" },
  });

  // Beta builds too, as the window's Install All takes them; each end in the catalogue's order.
  const install = await tarnvale(["--json", "install", "--all"]);
  assert.equal(install.code, 0, install.stdout);
  assert.deepEqual(resultOf(install), { event: "result", exitCode: 0, changed: 4 });
  const installed = eventsNamed(install, "installed").map(({ slug, version, paths }) => [slug, { version, paths }]);
  assert.deepEqual(installed, [
    ...Object.entries(releases).map(([slug, version]) => [slug, { version, paths: bundlesOf(slug) }]),
    ["grain-cloud-beta", { version: "0.9.0", paths: grainCloud }],
  ]);
  for (const slug of Object.keys(releases)) {
    for (const bundle of bundlesOf(slug)) assert.ok(existsSync(join(bundle, `Contents/MacOS/${names[slug]}`)), bundle);
    const receipt = JSON.parse(readFileSync(join(dataFolder, `receipts/${slug}.json`), "utf8"));
    assert.equal(receipt.version, releases[slug]);
  }
  assert.deepEqual(
    Object.fromEntries(records().map((record) => [record.plugin_slug, [record.version, record.install_paths]])),
    Object.fromEntries([
      ...Object.entries(releases).map(([slug, version]) => [slug, [version, bundlesOf(slug)]]),
      ["grain-cloud-beta", ["0.9.0", grainCloud]],
    ]),
  );

  const again = await tarnvale(["--json", "install", "--all"]);
  assert.equal(again.code, 0);
  assert.deepEqual(again.events, [{ event: "result", exitCode: 0, changed: 0 }]);
});

test("without a connection, list exits 4 with the window's text", async () => {
  const list = await tarnvale(["list"], { env: { TARNVALE_API_BASE: "http://127.0.0.1:9" } });
  assert.equal(list.code, 4);
  assert.match(list.stderr, /Could not connect to Tarnvale servers\. Check your internet connection\./);
});

test("the window shows what the program did, and an install started in both at once runs once after the other", async () => {
  app = await App.launch({ home, tmp });
  const { watchCard, pressOnCard, refresh } = libraryPage(app);
  await app.type("input[type=email]", "demo@tarnvale.test");
  await app.type("input[type=password]", "tarnvale-demo");
  await app.clickButton("Sign In");
  for (const name of Object.values(names))
    await watchCard(name, (shownNow) => shownNow?.chips[0] === "Installed", `${name} installed`);

  const removed = await tarnvale(["uninstall", "drift-delay"]);
  assert.equal(removed.code, 0, removed.stderr);
  await refresh();
  await watchCard("Drift Delay", (shownNow) => shownNow.chips[0] === "Not Installed", "the uninstall seen");

  // The window's download goes slowly, so the program asks while it runs.
  const packagePath = "/packages/drift-delay-1.4.2-macos-arm64.zip";
  const probe = await fetch(`${service.url}${packagePath}`, { headers: { Range: "bytes=0-0" } });
  const size = Number(probe.headers.get("content-range").split("/")[1]);
  await probe.arrayBuffer();
  service.resetBytesServed();
  const served = () => service.bytesServed[packagePath] ?? 0;
  const downloadRequests = () => service.requests.filter((request) => request.path === "/api/downloads/request").length;
  service.setDownloadPace({ chunkBytes: 1024, delayMs: 25 });
  let cli;
  try {
    await pressOnCard("Drift Delay", "Install");
    await waitFor(() => served() > 0, { what: "the window's download" });
    const asked = downloadRequests();
    cli = startProgram(["--json", "install", "drift-delay"]);
    // The bytes the window had been sent when the program began its own download.
    let servedWhenItBegan = null;
    cli.onEvent = (event) => {
      if (event.event !== "phase" && event.event !== "progress") return;
      servedWhenItBegan ??= served();
    };
    await waitFor(() => downloadRequests() > asked, { what: "the program's download request" });
    await sleep(500);
    assert.ok(served() < size, "the window is still downloading");
    assert.equal(servedWhenItBegan, null, `the program waits: ${cli.stdout}`);
    assert.equal(resultOf(cli), undefined, "the program has not finished");

    service.setDownloadPace({});
    const done = await cli.done;
    assert.equal(done.code, 0, done.stdout);
    assert.deepEqual(resultOf(cli), { event: "result", exitCode: 0, changed: 1 });
    assert.ok(
      servedWhenItBegan >= size,
      `it began after the window's whole download (${servedWhenItBegan} of ${size})`,
    );
  } finally {
    service.setDownloadPace({});
    await cli?.done;
  }
  await watchCard("Drift Delay", (shownNow) => shownNow.status?.startsWith("Installed"), "the window's install");

  const verified = await tarnvale(["--json", "verify", "--deep", "drift-delay"]);
  assert.equal(verified.code, 0, verified.stdout);
  assert.equal(eventsNamed(verified, "verified")[0].status, "ok");
  assert.deepEqual(
    records()
      .filter((record) => record.plugin_slug === "drift-delay")
      .map((record) => record.version),
    ["1.4.2"],
  );
  assert.deepEqual(readdirSync(join(plugIns, "VST3")).sort(), [
    "Drift Delay.vst3",
    "Grain Cloud.vst3",
    "Halo Verb.vst3",
    "Vox Leveler.vst3",
  ]);
  assert.deepEqual(readdirSync(join(plugIns, "Components")).sort(), [
    "Drift Delay.component",
    "Grain Cloud.component",
    "Halo Verb.component",
    "Vox Leveler.component",
  ]);
  await refresh();
  await watchCard("Drift Delay", (shownNow) => shownNow.chips[0] === "Installed", "the window after both installs");
});

test("the history holds the program's changes and the window's, each with its front end", async () => {
  const history = await tarnvale(["--json", "history"]);
  assert.equal(history.code, 0, history.stderr);
  const changes = eventsNamed(history, "change");
  for (const { time } of changes) assert.match(time, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  const seen = changes.map(({ frontEnd, action, plugin, from, to, result }) => [frontEnd, action, plugin, from, to, result]);
  // The history names a beta build by its base slug, as the window's installs reach the native side.
  const installedAll = [
    ...Object.entries(releases).map(([slug, version]) => ["program", "install", slug, null, version, "ok"]),
    ["program", "install", "grain-cloud", null, "0.9.0", "ok"],
  ];
  assert.deepEqual(seen.slice(0, 4).sort(), installedAll.sort());
  assert.deepEqual(seen[4], ["program", "uninstall", "drift-delay", "1.4.2", null, "ok"]);
  // Then the window's install and the program's that waited for it, in the order they ended.
  assert.equal(seen.length, 7);
  assert.deepEqual(seen.slice(5).map(([frontEnd, , plugin, , to, result]) => [frontEnd, plugin, to, result]).sort(), [
    ["program", "drift-delay", "1.4.2", "ok"],
    ["window", "drift-delay", "1.4.2", "ok"],
  ]);
  const byWindow = seen.find(([frontEnd]) => frontEnd === "window");
  assert.deepEqual(byWindow.slice(0, 4), ["window", "install", "drift-delay", null]);

  const lines = (await tarnvale(["history", "-n", "2"])).stdout.trimEnd().split("\n");
  assert.equal(lines.length, 2);
  for (const line of lines)
    assert.match(line, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d {2}(window|program) +install +drift-delay {2}- → 1\.4\.2 {2}ok$/);
});

test("a pack exported while signed in installs offline elsewhere; a tampered entry installs nothing of itself", async () => {
  const pack = join(scratch, "pack");
  const exported = await tarnvale(["--json", "pack", "export", pack, "--all"]);
  assert.equal(exported.code, 0, exported.stdout);
  assert.deepEqual(resultOf(exported), { event: "result", exitCode: 0, changed: 3 });
  const listed = JSON.parse(readFileSync(join(pack, "pack.json"), "utf8"));
  assert.equal(listed.format, 1);
  assert.deepEqual(
    Object.fromEntries(
      listed.plugins.map(({ slug, version, platform, betaOnly }) => [slug, { version, platform, betaOnly }]),
    ),
    Object.fromEntries(
      Object.entries(releases).map(([slug, version]) => [slug, { version, platform: "macos-arm64", betaOnly: false }]),
    ),
  );
  for (const entry of listed.plugins) {
    const bytes = readFileSync(join(pack, entry.file));
    assert.equal(createHash("sha256").update(bytes).digest("hex"), entry.sha256, entry.file);
    assert.equal(bytes.length, entry.size, entry.file);
  }

  // Another computer: nothing installed, not signed in, no service.
  const elsewhere = (name) => {
    const folder = join(scratch, name);
    const other = { home: join(folder, "home"), tmp: join(folder, "tmp") };
    for (const path of Object.values(other)) mkdirSync(path, { recursive: true });
    return { ...other, env: { TARNVALE_API_BASE: "http://127.0.0.1:9" } };
  };
  const offline = elsewhere("offline");
  const imported = await tarnvale(["--json", "pack", "import", pack], offline);
  assert.equal(imported.code, 0, imported.stdout);
  assert.deepEqual(resultOf(imported), { event: "result", exitCode: 0, changed: 3 });
  // Recorded as the window's install chain records.
  assert.deepEqual(
    records(offline.home).map(({ installed_at, ...record }) => {
      assert.match(installed_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z$/);
      return record;
    }),
    listed.plugins.map(({ slug, version, file }) => ({
      plugin_slug: slug,
      version,
      install_paths: bundlesOf(slug, join(offline.home, "Library/Audio/Plug-Ins")),
      package_path: join(offline.tmp, "tarnvale-manager/downloads", slug, file),
      beta_only: false,
    })),
  );
  const verified = await tarnvale(["verify", "--deep"], offline);
  assert.equal(verified.code, 0, verified.stdout + verified.stderr);

  // One package altered (same size) and one entry for another platform.
  const tampered = join(scratch, "tampered");
  cpSync(pack, tampered, { recursive: true });
  const halo = listed.plugins.find((entry) => entry.slug === "halo-verb");
  const bytes = readFileSync(join(tampered, halo.file));
  bytes[bytes.length >> 1] ^= 0xff;
  writeFileSync(join(tampered, halo.file), bytes);
  const otherPlatform = structuredClone(listed);
  otherPlatform.plugins.find((entry) => entry.slug === "drift-delay").platform = "windows-x64";
  writeFileSync(join(tampered, "pack.json"), JSON.stringify(otherPlatform));

  const fresh = elsewhere("fresh");
  const refused = await tarnvale(["--json", "pack", "import", tampered], fresh);
  assert.equal(refused.code, 1, refused.stdout);
  assert.deepEqual(resultOf(refused), { event: "result", exitCode: 1, changed: 1 });
  const errors = Object.fromEntries(eventsNamed(refused, "error").map(({ subject, message }) => [subject, message]));
  assert.deepEqual(Object.keys(errors).sort(), ["drift-delay", "halo-verb"]);
  assert.match(errors["drift-delay"], /windows-x64/);
  assert.equal(errors["halo-verb"], "file integrity check failed (SHA-256 mismatch)");
  assert.deepEqual(
    records(fresh.home).map((record) => record.plugin_slug),
    ["vox-leveler"],
  );
  const freshPlugIns = join(fresh.home, "Library/Audio/Plug-Ins");
  assert.deepEqual(readdirSync(join(freshPlugIns, "VST3")), ["Vox Leveler.vst3"]);
  assert.deepEqual(readdirSync(join(freshPlugIns, "Components")), ["Vox Leveler.component"]);
  assert.deepEqual(readdirSync(join(dataFolderOf(fresh.home), "receipts")), ["vox-leveler.json"]);
});

test("Ctrl-C during an install pauses it, and the same command continues from the partial", async () => {
  const removed = await tarnvale(["uninstall", "halo-verb"]);
  assert.equal(removed.code, 0, removed.stderr);
  const packagePath = "/packages/halo-verb-2.1.0-macos-arm64.zip";
  const cacheFolder = join(tmp, "tarnvale-manager/downloads/halo-verb");
  rmSync(cacheFolder, { recursive: true, force: true });
  service.resetBytesServed();
  service.setDownloadPace({ chunkBytes: 256, delayMs: 25 });
  let interrupted;
  try {
    interrupted = startProgram(["install", "halo-verb"]);
    await waitFor(() => (service.bytesServed[packagePath] ?? 0) > 1024, { what: "the download under way" });
    interrupted.child.kill("SIGINT");
    const paused = await interrupted.done;
    assert.equal(paused.code, 130, paused.stdout + paused.stderr);
    assert.match(paused.stdout, /^paused halo-verb: the partial package is kept$/m);
    assert.match(paused.stdout, /^Paused\. The same command continues: tarnvale install halo-verb$/m);
    assert.equal(paused.stderr, "");
  } finally {
    service.setDownloadPace({});
    await interrupted?.done;
  }
  const kept = readdirSync(cacheFolder).sort();
  assert.deepEqual(kept, ["halo-verb-2.1.0-macos-arm64.zip.partial", "partial.json"]);
  assert.ok(statSync(join(cacheFolder, kept[0])).size > 0, "bytes were kept");
  assert.equal(existsSync(bundlesOf("halo-verb")[0]), false);

  const asked = service.requests.length;
  const continued = await tarnvale(["install", "halo-verb"]);
  assert.equal(continued.code, 0, continued.stdout + continued.stderr);
  const fetched = service.requests.slice(asked).filter((request) => request.path === packagePath);
  assert.equal(fetched.length, 1);
  assert.match(fetched[0].range ?? "", /^bytes=[1-9]\d*-$/, "continued from the partial");
  for (const bundle of bundlesOf("halo-verb")) assert.ok(existsSync(join(bundle, "Contents/MacOS/Halo Verb")), bundle);
  assert.deepEqual(
    records()
      .filter((record) => record.plugin_slug === "halo-verb")
      .map((record) => record.version),
    ["2.1.0"],
  );
});

test("the program's conventions: a typo, --version, completion that bash loads, and a narrow terminal", async () => {
  const typo = await tarnvale(["instal", "drift-delay"]);
  assert.equal(typo.code, 2);
  assert.equal(typo.stderr, "unknown command 'instal' (did you mean 'install'?)\n");
  const version = await tarnvale(["--version"]);
  assert.equal(version.code, 0);
  assert.match(version.stdout, /^tarnvale \d+\.\d+\.\d+\n$/);

  // bash loads the script the program writes; it answers commands and installed slugs.
  const asked = await startProgram(
    [
      "-c",
      `source <("$0" completion bash) && complete -p tarnvale &&
       for typed in "pack ex" "uninstall h"; do
         read -ra COMP_WORDS <<<"$0 $typed"; COMP_CWORD=2; _tarnvale; echo "\${COMPREPLY[*]}"
       done`,
      program,
    ],
    { command: "bash" },
  ).done;
  assert.equal(asked.code, 0, asked.stderr);
  assert.equal(asked.stdout, "complete -F _tarnvale tarnvale\nexport\nhalo-verb\n");

  assert.equal((await tarnvale(["uninstall", "halo-verb"])).code, 0);
  // Slowly, so that the line is drawn many times; on a pseudo-terminal 50 columns wide.
  service.setDownloadPace({ chunkBytes: 16 * 1024, delayMs: 5 });
  let drawn;
  try {
    // script(1) runs the program on a pseudo-terminal of its own.
    drawn = await startProgram(["-qfc", `stty cols 50; exec '${program}' install halo-verb`, "/dev/null"], {
      command: "script",
      env: { COLUMNS: "50" },
    }).done;
  } finally {
    service.setDownloadPace({});
  }
  assert.equal(drawn.code, 0, drawn.stdout);
  const shown = drawn.stdout.replace(/\x1b\[K/g, "").split(/\r|\n/);
  const lines = shown.filter((line) => line.includes("Halo Verb ["));
  assert.ok(lines.length > 1, drawn.stdout);
  for (const line of shown) assert.ok(line.length < 50, `${line.length} columns: ${JSON.stringify(line)}`);
  assert.ok(shown.includes("Installed halo-verb 2.1.0"), drawn.stdout);
  assert.equal(shown.filter((line) => line !== "").at(-1), "Installed 1.");
});
