// Install All and the program beside the window, with a build that trusts the
// demo service's release key: answers refused one by one between answers that
// are good, a release older than the installed one, and the program placing
// another version of a plug-in while the window installs or repairs it.
//
// The window talks to a relay on the build's port, which passes everything on
// to the demo service and, for the products named in `forged`, rewrites the
// download answer's statement and signature.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { generateKeyPairSync, sign } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer, request as httpRequest } from "node:http";
import { join } from "node:path";
import { after, test } from "node:test";

import { appForFile, demoServicePort, freePort, programBinary, repo, trustedReleaseKeys, waitFor } from "./harness.mjs";
import { libraryPage } from "./library_page.mjs";

const demoKeyFile = join(repo, "devserver/demo-release-key.pub");
const demoKey = existsSync(demoKeyFile) && readFileSync(demoKeyFile, "utf8").trim();
const skip =
  demoKey && trustedReleaseKeys().includes(demoKey)
    ? false
    : "the build under test does not trust the demo service's release key";

const demoPrivateKey = readFileSync(join(repo, "devserver/demo-release-key.pem"), "utf8");
const { privateKey: otherKey } = generateKeyPairSync("ed25519");

// By product id, how its download answer is rewritten: (answer) => answer.
const forged = new Map();
const relay = skip ? null : await startRelay();
const servicePort = skip ? 0 : relay.servicePort;

async function startRelay() {
  const target = await freePort();
  const server = createServer((incoming, outgoing) => {
    const chunks = [];
    incoming.on("data", (chunk) => chunks.push(chunk));
    incoming.on("end", () => {
      const body = Buffer.concat(chunks);
      const { host, ...headers } = incoming.headers;
      const upstream = httpRequest(
        { host: "127.0.0.1", port: target, path: incoming.url, method: incoming.method, headers },
        (answer) => {
          const parts = [];
          answer.on("data", (chunk) => parts.push(chunk));
          answer.on("end", () => {
            let bytes = Buffer.concat(parts);
            const { "content-length": _, ...answerHeaders } = answer.headers;
            if (incoming.url === "/api/downloads/request" && answer.statusCode === 200) {
              const rewrite = forged.get(JSON.parse(body.toString()).productId);
              if (rewrite) bytes = Buffer.from(JSON.stringify(rewrite(JSON.parse(bytes.toString()))));
            }
            outgoing.writeHead(answer.statusCode, { ...answerHeaders, "content-length": bytes.length });
            outgoing.end(bytes);
          });
        },
      );
      upstream.on("error", () => outgoing.destroy());
      upstream.end(body);
    });
  });
  await new Promise((resolve) => server.listen(demoServicePort, "127.0.0.1", resolve));
  after(() => new Promise((resolve) => server.close(resolve)));
  return { servicePort: target };
}

const { app, service } = skip ? {} : await appForFile({ service: { port: servicePort } });
const { card, watchCard, openTab, pressOnCard, dialogText, pressInDialog, refresh } = skip ? {} : libraryPage(app);

const dataFolder = () => join(app.home, "Library/Application Support/TarnvaleAudio/Manager");
const plugIns = () => join(app.home, "Library/Audio/Plug-Ins");
const downloads = (slug) => join(app.tmp, "tarnvale-manager/downloads", slug);
const manifest = () => JSON.parse(readFileSync(join(dataFolder(), "installed.json"), "utf8"));
const recordOf = (slug) => manifest().find((record) => record.plugin_slug === slug);
const receiptOf = (slug) => {
  const file = join(dataFolder(), "receipts", `${slug}.json`);
  return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : null;
};
const refusalLine = (name) =>
  app.execute(
    `return document.querySelector(\`li[aria-label="\${arguments[0]}"] [role=alert]\`)?.textContent ?? null`,
    [name],
  );
const subtitle = () => app.execute("return document.querySelector('header p')?.textContent ?? ''");

// Signs `statement` (an object) with `key`, as the answer's two fields.
const signed = (statement, key) => {
  const bytes = Buffer.from(JSON.stringify(statement));
  return { statement: bytes.toString("base64"), signature: sign(null, bytes, key).toString("base64") };
};
const statementOf = (answer) => JSON.parse(Buffer.from(answer.statement, "base64").toString());

function program(args, env = {}) {
  const child = spawn(programBinary, args, {
    env: { HOME: app.home, TMPDIR: app.tmp, PATH: process.env.PATH, ...env },
  });
  const run = { events: [], stdout: "", stderr: "" };
  child.stdout.on("data", (chunk) => {
    run.stdout += chunk;
    run.events = run.stdout
      .split("\n")
      .filter((line) => line.startsWith("{"))
      .map((line) => JSON.parse(line));
  });
  child.stderr.on("data", (chunk) => (run.stderr += chunk));
  run.done = new Promise((resolve) => child.on("close", (code) => resolve({ ...run, code })));
  return run;
}

test("Install All goes on past refused answers, each card with its own refusal, and makes no downgrade", { skip }, async () => {
  mkdirSync(dataFolder(), { recursive: true });
  const earlier = {
    plugin_slug: "vox-leveler",
    version: "1.9.3",
    installed_at: "2025-06-01T10:00:00.000Z",
    install_paths: [join(plugIns(), "VST3/Vox Leveler.vst3")],
    package_path: join(app.tmp, "vox-leveler-1.9.3-macos-arm64.zip"),
    beta_only: false,
  };
  writeFileSync(join(dataFolder(), "installed.json"), JSON.stringify([earlier], null, 2));
  await app.type("input[type=email]", "demo@tarnvale.test");
  await app.type("input[type=password]", "tarnvale-demo");
  await app.clickButton("Sign In");
  await waitFor(async () => (await card("Drift Delay")) !== null, { what: "the library" });

  // Halo Verb: signed by a key no build trusts. Grain Cloud: the demo key's
  // word, but for Drift Delay. Vox Leveler: offered older than installed.
  forged.set("prod_halo_verb", (answer) => ({ ...answer, ...signed(statementOf(answer), otherKey) }));
  forged.set("prod_grain_cloud_beta", (answer) => ({
    ...answer,
    ...signed({ ...statementOf(answer), slug: "drift-delay" }, demoPrivateKey),
  }));
  service.setPluginVersion("vox-leveler", "1.2.0");

  await app.click("//header//button[starts-with(normalize-space(.), 'Install All')]");
  await waitFor(async () => /^(Done|All)/.test(await subtitle()), { what: "Install All to finish", timeoutMs: 60000 });
  const result = await subtitle();
  assert.match(result, /^Done — 1 installed, 3 failed: /);
  assert.match(result, /Vox Leveler \(release refused: older than the installed version 1\.9\.3 \(this is 1\.2\.0\)\)/);

  const vouchless = "Not installed: Tarnvale Audio's signature does not vouch for this package. Nothing was changed.";
  assert.equal(await refusalLine("Halo Verb"), vouchless);
  assert.equal(await refusalLine("Grain Cloud"), vouchless);
  assert.match((await card("Halo Verb")).status, /^release refused: the signature is not by the maker's key$/);
  assert.match((await card("Grain Cloud")).status, /^release refused: the statement is for the plug-in drift-delay, not grain-cloud$/);
  assert.equal(
    await refusalLine("Vox Leveler"),
    "Not installed: v1.2.0 is older than the installed v1.9.3. Nothing was changed.",
  );
  assert.equal(await refusalLine("Drift Delay"), null);
  assert.ok((await card("Vox Leveler")).buttons.includes("Install Older Version…"));

  // Nothing of the refused ones is placed, kept or recorded.
  assert.deepEqual(readdirSync(join(plugIns(), "VST3")).sort(), ["Drift Delay.vst3"]);
  for (const slug of ["halo-verb", "grain-cloud"])
    assert.deepEqual(existsSync(downloads(slug)) ? readdirSync(downloads(slug)).filter((f) => f.endsWith(".zip")) : [], []);
  assert.deepEqual(recordOf("vox-leveler"), earlier);
  assert.equal(recordOf("halo-verb"), undefined);
  assert.equal(recordOf("grain-cloud-beta"), undefined);

  // The downgrade waits for the card's own question; declined, nothing happens.
  await pressOnCard("Vox Leveler", "Install Older Version…");
  assert.match(await dialogText(), /1\.2\.0/);
  await pressInDialog("Cancel");
  assert.deepEqual(recordOf("vox-leveler"), earlier);
  forged.clear();
  service.setPluginVersion("vox-leveler", null);
});

test("the program places a newer version while the window's update waits: the window's older one is refused", { skip }, async () => {
  const login = await program(["--json", "login", "--email", "demo@tarnvale.test"], { TARNVALE_PASSWORD: "tarnvale-demo" })
    .done;
  assert.equal(login.code, 0, login.stderr);
  await refresh();
  await openTab("Browse All");
  // The program fetches 2.0.0 slowly, holding the plug-in.
  service.setPluginVersion("vox-leveler", "2.0.0");
  service.setDownloadPace({ chunkBytes: 2048, delayMs: 100 });
  const cli = program(["--json", "install", "vox-leveler"]);
  await waitFor(() => cli.events.some((event) => event.event === "progress"), { what: "the program's download" });
  // The window, meanwhile, still offered 1.10.0, updates to it.
  service.setPluginVersion("vox-leveler", null);
  await pressOnCard("Vox Leveler", "Update");
  const ended = await cli.done;
  service.setDownloadPace({});
  assert.equal(ended.code, 0, ended.stdout + ended.stderr);
  await watchCard("Vox Leveler", (shown) => !shown.buttons.includes("Installing…"), "the window's update", 60000);
  assert.equal(recordOf("vox-leveler").version, "2.0.0");
  assert.equal(receiptOf("vox-leveler").version, "2.0.0");
  assert.match((await card("Vox Leveler")).status, /older than the installed version 2\.0\.0 \(this is 1\.10\.0\)/);
});
