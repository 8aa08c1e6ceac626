// The deployment playbook (deploy/tarnvale.yml) run by ansible-playbook against
// this machine over the local connection, as the current user, with the
// manager's HOME and TMPDIR in private folders and the demo vendor service on
// a port of its own. The password reaches the play through the vault.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import { DEFAULTS, startDemoService } from "../../devserver/src/service.mjs";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const playbook = join(repo, "deploy/tarnvale.yml");
const program = join(repo, "build/tarnvale");
const hostTools = join(repo, "hosttools/linux");
const { email, password } = DEFAULTS.account;
const releasePlugins = { "drift-delay": "1.4.2", "halo-verb": "2.1.0", "vox-leveler": "1.10.0" };
const appBundleName = "Tarnvale Audio Download Manager.app";

const root = mkdtempSync(join(tmpdir(), "tarnvale-deploy-"));
const service = await startDemoService({ port: 0, quiet: true });
after(async () => {
  await service.close();
  rmSync(root, { recursive: true, force: true });
});

/** Runs a command to its end without blocking this process, where the demo service answers;
 *  `output` has its standard output and error as they came. */
function run(command, args, { env, input } = {}) {
  return new Promise((resolveRun, reject) => {
    const child = spawn(command, args, { cwd: root, env });
    let stdout = "";
    let output = "";
    child.stdout.on("data", (chunk) => ((stdout += chunk), (output += chunk)));
    child.stderr.on("data", (chunk) => (output += chunk));
    child.on("error", reject);
    child.on("close", (code) => resolveRun({ code, stdout, output }));
    child.stdin.end(input ?? "");
  });
}

// Ansible gets a home, temporary folders and an empty configuration of its
// own; nothing from the caller's environment that Ansible or the manager reads.
const ansibleEnv = Object.fromEntries(
  Object.entries(process.env).filter(([name]) => !name.startsWith("ANSIBLE_") && !name.startsWith("TARNVALE_")),
);
Object.assign(ansibleEnv, {
  HOME: join(root, "ansible-home"),
  LC_ALL: "C.UTF-8",
  ANSIBLE_CONFIG: join(root, "ansible.cfg"),
  ANSIBLE_NOCOLOR: "1",
  ANSIBLE_LOCAL_TEMP: join(root, "ansible-tmp/local"),
  ANSIBLE_REMOTE_TEMP: join(root, "ansible-tmp/remote"),
});
const inventory = join(root, "inventory");
const vaultPasswordFile = join(root, "vault-password");
const secrets = join(root, "secrets.yml");
const appBundle = join(root, "build", appBundleName);

before(async () => {
  mkdirSync(ansibleEnv.HOME);
  writeFileSync(ansibleEnv.ANSIBLE_CONFIG, "");
  writeFileSync(inventory, "localhost ansible_connection=local\n");
  writeFileSync(vaultPasswordFile, "classroom vault words\n", { mode: 0o600 });
  // As the documentation has it, the password never on a command line.
  const vault = await run(
    "ansible-vault",
    ["encrypt_string", "--vault-password-file", vaultPasswordFile, "--stdin-name", "tarnvale_password"],
    { env: ansibleEnv, input: password },
  );
  assert.equal(vault.code, 0, vault.output);
  assert.match(vault.stdout, /^tarnvale_password: !vault \|\n/);
  assert.ok(!vault.stdout.includes(password));
  writeFileSync(secrets, vault.stdout);

  // A small stand-in for the built application bundle, with an executable inside.
  mkdirSync(join(appBundle, "Contents/MacOS"), { recursive: true });
  writeFileSync(join(appBundle, "Contents/Info.plist"), "<plist version=\"1.0\"><dict/></plist>\n");
  writeFileSync(join(appBundle, "Contents/MacOS/tarnvale-manager"), "#!/bin/sh\necho manager\n", { mode: 0o755 });
});

/** A user's machine: a private home, temporary folder and prefix. */
function machine(name) {
  const folder = join(root, name);
  const m = {
    home: join(folder, "home"),
    tmp: join(folder, "tmp"),
    prefix: join(folder, "opt/tarnvale"),
    shareLinks: join(folder, "usr/local/share"),
    dataFolder: join(folder, "home/Library/Application Support/TarnvaleAudio/Manager"),
  };
  mkdirSync(m.home, { recursive: true });
  mkdirSync(m.tmp, { recursive: true });
  return m;
}

/** The manager's environment on `m`, talking to `apiBase`. */
const managerEnvironment = (m, apiBase) => ({
  HOME: m.home,
  TMPDIR: m.tmp,
  TARNVALE_API_BASE: apiBase,
  PATH: `${hostTools}:${process.env.PATH}`,
});

/** Runs the playbook on `m` with `vars` over the defaults a test machine needs; returns the output and the recap. */
async function runPlaybook(m, vars, extraArgs = []) {
  const varsFile = join(dirname(m.home), "vars.json");
  writeFileSync(
    varsFile,
    JSON.stringify({
      tarnvale_prefix: m.prefix,
      tarnvale_prefix_become: false,
      tarnvale_program: program,
      tarnvale_share_links: m.shareLinks,
      ...vars,
    }),
  );
  const { code, output } = await run(
    "ansible-playbook",
    ["-i", inventory, "-c", "local", "--vault-password-file", vaultPasswordFile, "-e", `@${varsFile}`, ...extraArgs, playbook],
    { env: ansibleEnv },
  );
  const recap = output.match(/^localhost\s+: ok=\d+\s+changed=(\d+)\s+unreachable=0\s+failed=(\d+)/m);
  assert.ok(recap, output);
  const [changed, failed] = recap.slice(1).map(Number);
  return { code, output, recap: { changed, failed } };
}

/** Every file and folder under the given roots with its size, mode and modification time; the
 *  manager's log folder, which every run writes to, left out. */
function snapshot(...roots) {
  const entries = {};
  const walk = (path) => {
    if (path.endsWith("/Library/Logs/com.tarnvaleaudio.manager")) return;
    const info = statSync(path);
    entries[path] = `${info.mode} ${info.size} ${info.mtimeMs}`;
    if (info.isDirectory()) for (const name of readdirSync(path)) walk(join(path, name));
  };
  roots.forEach(walk);
  return entries;
}

const loginRequests = () => service.requests.filter(({ method, path }) => method === "POST" && path === "/api/auth/login");

test("account mode signs in through the vault, installs the account's plug-ins, and a second run changes nothing", async () => {
  const m = machine("account");
  const vars = {
    tarnvale_mode: "account",
    tarnvale_email: email,
    tarnvale_app_bundle: `${appBundle}/`,
    tarnvale_environment: managerEnvironment(m, service.url),
  };
  // Very verbose: the commands Ansible starts are shown, and the password must be in none of them.
  const first = await runPlaybook(m, vars, ["-e", `@${secrets}`, "-vvv"]);
  assert.equal(first.code, 0, first.output);
  assert.ok(first.recap.changed > 0 && first.recap.failed === 0, first.output);
  assert.ok(!first.output.includes(password), "the password shows in the output");
  assert.equal(loginRequests().length, 1);

  const records = JSON.parse(readFileSync(join(m.dataFolder, "installed.json"), "utf8"));
  // Beta builds too, as the window's Install All takes them.
  assert.deepEqual(Object.fromEntries(records.map((r) => [r.plugin_slug, r.version])), {
    ...releasePlugins,
    "grain-cloud-beta": "0.9.0",
  });
  for (const record of records) {
    assert.equal(record.install_paths.length, 2, record.plugin_slug);
    for (const path of record.install_paths) {
      assert.ok(path.startsWith(join(m.home, "Library/Audio/Plug-Ins/")), path);
      assert.ok(statSync(path).isDirectory(), path);
    }
  }
  const copied = join(m.prefix, "bin/tarnvale");
  assert.ok(readFileSync(copied).equals(readFileSync(program)));
  assert.equal(statSync(copied).mode & 0o777, 0o755);
  // The completion scripts and the man page, in the prefix and linked where shells and man look.
  for (const file of [
    "bash-completion/completions/tarnvale",
    "zsh/site-functions/_tarnvale",
    "fish/vendor_completions.d/tarnvale.fish",
    "man/man1/tarnvale.1",
  ]) {
    const copiedFile = join(m.prefix, "share", file);
    assert.ok(readFileSync(copiedFile).equals(readFileSync(join(repo, "build/share", file))), file);
    assert.equal(statSync(copiedFile).mode & 0o777, 0o644, file);
    assert.equal(readlinkSync(join(m.shareLinks, file)), copiedFile);
  }
  const loaded = await run("bash", [
    "-c",
    `source "${join(m.shareLinks, "bash-completion/completions/tarnvale")}" && complete -p tarnvale`,
  ]);
  assert.equal(loaded.stdout, "complete -F _tarnvale tarnvale\n", loaded.output);
  const copiedManager = join(m.prefix, appBundleName, "Contents/MacOS/tarnvale-manager");
  assert.equal(readFileSync(copiedManager, "utf8"), "#!/bin/sh\necho manager\n");
  assert.equal(statSync(copiedManager).mode & 0o777, 0o755);

  const installedBefore = readFileSync(join(m.dataFolder, "installed.json"));
  // Ansible's modules use TMPDIR too: only the manager's download cache is compared there.
  const downloads = join(m.tmp, "tarnvale-manager");
  const before = snapshot(m.home, downloads, m.prefix, m.shareLinks);
  const second = await runPlaybook(m, vars, ["-e", `@${secrets}`]);
  assert.equal(second.code, 0, second.output);
  assert.equal(second.recap.changed, 0, second.output);
  assert.equal(second.recap.failed, 0, second.output);
  assert.match(second.output, /TASK \[tarnvale : Sign in\] \*+\nskipping: \[localhost\]/);
  assert.equal(loginRequests().length, 1, "the second run signed in again");
  assert.ok(readFileSync(join(m.dataFolder, "installed.json")).equals(installedBefore));
  assert.deepEqual(snapshot(m.home, downloads, m.prefix, m.shareLinks), before);
});

test("a refused sign-in fails the play with the service's reason and leaves nothing signed in", async () => {
  const m = machine("refused");
  const result = await runPlaybook(m, {
    tarnvale_mode: "account",
    tarnvale_email: email,
    tarnvale_password: "not-the-password",
    tarnvale_environment: managerEnvironment(m, service.url),
  });
  assert.equal(result.code, 2, result.output);
  assert.equal(result.recap.failed, 1, result.output);
  assert.match(result.output, /"msg": "Invalid email or password \(exit code 3\)"/);
  assert.ok(!result.output.includes("not-the-password"));
  assert.ok(!existsSync(join(m.dataFolder, "session.json")));
});

test("a sign-in the service ended fails that run, and the next run signs in again", async () => {
  const m = machine("ended");
  const vars = {
    tarnvale_mode: "account",
    tarnvale_email: email,
    tarnvale_environment: managerEnvironment(m, service.url),
  };
  const first = await runPlaybook(m, vars, ["-e", `@${secrets}`]);
  assert.equal(first.code, 0, first.output);
  const logins = loginRequests().length;

  // The service ends every sign-in: the access tokens lapse and no refresh is granted.
  service.expireAccessTokens();
  service.setRouteFault("POST /api/auth/refresh", { status: 401 });
  let ended;
  try {
    ended = await runPlaybook(m, vars, ["-e", `@${secrets}`]);
  } finally {
    service.setRouteFault("POST /api/auth/refresh", {});
  }
  assert.equal(ended.code, 2, ended.output);
  assert.equal(ended.recap.failed, 1, ended.output);
  assert.ok(!existsSync(join(m.dataFolder, "session.json")), "the ended sign-in is still kept");

  const again = await runPlaybook(m, vars, ["-e", `@${secrets}`]);
  assert.equal(again.code, 0, again.output);
  assert.equal(again.recap.failed, 0, again.output);
  assert.equal(loginRequests().length, logins + 1, "the next run did not sign in");
});

test("pack mode installs from an exported pack with no service in reach, and a second run changes nothing", async () => {
  // One signed-in machine exports the pack into what stands for the shared folder.
  const exporter = machine("exporter");
  const pack = join(root, "share/tarnvale-pack");
  const exporterEnv = { ...ansibleEnv, ...managerEnvironment(exporter, service.url), TARNVALE_PASSWORD: password };
  const login = await run(program, ["login", "--email", email], { env: exporterEnv });
  assert.equal(login.code, 0, login.output);
  const exported = await run(program, ["pack", "export", pack, "--all"], { env: exporterEnv });
  assert.equal(exported.code, 0, exported.output);

  // Port 9 (discard) on loopback: nothing answers there.
  const m = machine("classroom");
  const vars = {
    tarnvale_mode: "pack",
    tarnvale_pack: pack,
    tarnvale_environment: managerEnvironment(m, "http://127.0.0.1:9"),
  };
  const first = await runPlaybook(m, vars);
  assert.equal(first.code, 0, first.output);
  assert.ok(first.recap.changed > 0 && first.recap.failed === 0, first.output);
  const records = JSON.parse(readFileSync(join(m.dataFolder, "installed.json"), "utf8"));
  assert.deepEqual(Object.fromEntries(records.map((r) => [r.plugin_slug, r.version])), releasePlugins);
  for (const path of records.flatMap((r) => r.install_paths)) {
    assert.ok(path.startsWith(join(m.home, "Library/Audio/Plug-Ins/")), path);
    assert.ok(statSync(path).isDirectory(), path);
  }
  assert.ok(!existsSync(join(m.dataFolder, "session.json")));

  const before = snapshot(m.home, m.prefix, pack);
  const second = await runPlaybook(m, vars);
  assert.equal(second.code, 0, second.output);
  assert.equal(second.recap.changed, 0, second.output);
  assert.equal(second.recap.failed, 0, second.output);
  assert.deepEqual(snapshot(m.home, m.prefix, pack), before);
});

test("docs/deployment.md quotes the playbook's own lines and describes every setting", () => {
  const doc = readFileSync(join(repo, "docs/deployment.md"), "utf8");
  const tasks = readFileSync(join(repo, "deploy/roles/tarnvale/tasks/main.yml"), "utf8");
  const defaults = readFileSync(join(repo, "deploy/roles/tarnvale/defaults/main.yml"), "utf8");
  const excerpt = doc.match(/```yaml\n([^`]*changed_when[^`]*)```/)?.[1];
  assert.ok(excerpt && tasks.includes(excerpt), "the excerpt is not in the tasks file");
  const settings = [...defaults.matchAll(/^(tarnvale_\w+):/gm)].map(([, name]) => name);
  assert.ok(settings.length > 0);
  for (const name of settings) assert.match(doc, new RegExp(`^\\| \`${name}\` \\|`, "m"), name);
});
