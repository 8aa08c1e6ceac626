// The application core in the real window: start line, page logging, command
// matching and the shell-open facility.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

import { appForFile, waitFor } from "./harness.mjs";
import { decodePng, distinctColours } from "./png.mjs";

const { app } = await appForFile({ service: false });

const linePattern = /^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[([^\]]+)\]\[([A-Z]+)\] (.*)$/;

test("the launch's first log line is the start line", async () => {
  const first = app.logText().split("\n")[0];
  const [, target, level, message] = first.match(linePattern) ?? [];
  assert.deepEqual([target, level, message], ["app_lib", "INFO", "manager starting | version=0.3.0 | platform=linux"]);
  assert.equal(app.logText().split("manager starting").length - 1, 1);
});

test("a warn line from the page lands once in manager.log and on standard output", async () => {
  const message = `disk nearly full ${Date.now()}`;
  assert.deepEqual(await app.invoke("frontend_log", { level: "warn", message }), { ok: true, value: null });
  const expected = `[app_lib::commands][WARN] [ui] ${message}\n`;
  await waitFor(() => app.output.includes(expected), { what: "the line on standard output" });
  const lines = app.logText().split("\n").filter((line) => line.includes(message));
  assert.equal(lines.length, 1);
  assert.ok(`${lines[0]}\n`.endsWith(expected), lines[0]);
  assert.match(lines[0], linePattern);
});

test("unknown commands and case variants are rejected; arguments are checked", async () => {
  assert.deepEqual(await app.invoke("no_such_command"), { ok: false, error: "command no_such_command not found" });
  assert.deepEqual(await app.invoke("Frontend_log", { level: "info", message: "x" }), {
    ok: false,
    error: "command Frontend_log not found",
  });
  const before = app.logText();
  assert.deepEqual(await app.invoke("frontend_log", { level: "info" }), {
    ok: false,
    error: "invalid args `message` for command `frontend_log`: missing required key",
  });
  assert.equal(app.logText(), before);
});

test("shell-open refuses file: and ftp: addresses", async () => {
  for (const url of ["file:///etc/passwd", "ftp://files.example.com/x"]) {
    assert.deepEqual(await app.bridge("open", url), { ok: false, error: `shell-open refused the address: ${url}` });
  }
});

test("a frame inside the page cannot call commands", async () => {
  const marker = `from a frame ${Date.now()}`;
  await app.execute(
    `const frame = document.createElement("iframe");
     frame.srcdoc = "<p>frame</p>";
     document.body.appendChild(frame);
     return new Promise((done) => frame.onload = () => {
       const message = { id: 1, kind: "invoke", command: "frontend_log", args: { level: "warn", message: arguments[0] } };
       frame.contentWindow.webkit.messageHandlers.nativeBridge.postMessage(JSON.stringify(message));
       done(typeof frame.contentWindow.nativeBridge);
     });`,
    [marker],
  );
  // A call through the real bridge afterwards is answered, so the frame's had its turn.
  assert.equal((await app.invoke("frontend_log", { level: "info", message: "after the frame" })).ok, true);
  assert.ok(!app.logText().includes(marker));
});

test("the window shows the page", async () => {
  const heading = await app.execute(
    `const h = document.querySelector("h1");
     const box = h?.getBoundingClientRect();
     return h && { text: h.textContent, width: box.width, height: box.height };`,
  );
  assert.equal(heading?.text, "Sign In");
  assert.ok(heading.width > 0 && heading.height > 0, "the heading takes up room on screen");

  const size = await app.execute("return [window.innerWidth, window.innerHeight]");
  assert.ok(size[0] >= 1000 && size[1] >= 600, `page size ${size}`);
  // A painted page has text and a brand panel: far more than the handful of
  // colours of an empty or half-drawn window.
  const picture = decodePng(readFileSync(await app.screenshot("core-window")));
  assert.ok(picture.width >= 1000 && picture.height >= 600, `screenshot ${picture.width}x${picture.height}`);
  assert.ok(distinctColours(picture) > 50, `the screenshot holds only ${distinctColours(picture)} colours`);
});

test("closing the window ends the process", async () => {
  assert.equal(app.processIds().length, 1);
  await app.request("DELETE", `/session/${app.session}/window`);
  await waitFor(() => app.processIds().length === 0, { what: "the application to end" });
});
