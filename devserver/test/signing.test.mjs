// The signed release statements the service adds to its download and release
// answers, checked with the committed public key as a manager built with it would.
import assert from "node:assert/strict";
import { createHash, createPublicKey, verify } from "node:crypto";
import { readFileSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import { DEFAULTS, startDemoService } from "../src/service.mjs";

const HOUR_MS = 60 * 60 * 1000;
const rawPublicKey = Buffer.from(readFileSync(new URL("../demo-release-key.pub", import.meta.url), "utf8").trim(), "base64");
const demoKey = createPublicKey({ key: { kty: "OKP", crv: "Ed25519", x: rawPublicKey.toString("base64url") }, format: "jwk" });

let service;
let token;
before(async () => {
  service = await startDemoService({ port: 0, quiet: true });
  const signedIn = await fetch(`${service.url}/api/auth/login`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: DEFAULTS.account.email, password: DEFAULTS.account.password }),
  });
  token = (await signedIn.json()).accessToken;
});
after(() => service.close());

async function call(method, path, body) {
  const response = await fetch(`${service.url}${path}`, {
    method,
    headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: response.status, body: await response.json() };
}

const downloadAnswer = async (productId, platform = "macos-arm64") =>
  (await call("POST", "/api/downloads/request", { productId, platform, betaOnly: false })).body;
const releaseAnswer = async () => (await call("GET", "/api/manager/latest?platform=macos-arm64")).body.release;
const served = async (url) => Buffer.from(await (await fetch(url)).arrayBuffer());
const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");
const setSigning = (mode) => call("PUT", "/__admin/release-signing", { mode });

/** The statement an answer carries, its signature checked with the demo key. */
function statementOf(answer, { signedBy = demoKey } = {}) {
  const bytes = Buffer.from(answer.statement, "base64");
  assert.equal(verify(null, bytes, signedBy, Buffer.from(answer.signature, "base64")), true, "the signature verifies");
  return JSON.parse(bytes.toString("utf8"));
}

/** The statement's fields but its times, after checking that they span an hour from a moment in [from, to]. */
function withoutTimes({ issuedAt, expiresAt, ...fields }, { from, to, issuedAgoMs = 0 }) {
  for (const time of [issuedAt, expiresAt]) assert.equal(new Date(time).toISOString(), time, "ISO 8601 UTC with milliseconds");
  const issued = Date.parse(issuedAt) + issuedAgoMs;
  assert.ok(issued >= from && issued <= to, `issued ${issuedAt}`);
  assert.equal(Date.parse(expiresAt) - Date.parse(issuedAt), HOUR_MS);
  return fields;
}

describe("signed release statements", () => {
  test("a download answer vouches for the package it serves: base slug, version, platform, digest and length", async () => {
    const cases = [
      ["prod_drift_delay", "macos-arm64", { slug: "drift-delay", version: "1.4.2" }],
      ["prod_halo_verb", "windows-x64", { slug: "halo-verb", version: "2.0.5" }],
      ["prod_grain_cloud_beta", "macos-arm64", { slug: "grain-cloud", version: "0.9.0" }],
    ];
    for (const [productId, platform, expected] of cases) {
      const from = Date.now();
      const answer = await downloadAnswer(productId, platform);
      const to = Date.now();
      assert.deepEqual(Object.keys(answer), ["url", "sha256", "version", "statement", "signature"]);
      const bytes = await served(answer.url);
      const statement = statementOf(answer);
      assert.deepEqual(Object.keys(statement), ["kind", "slug", "version", "platform", "sha256", "size", "issuedAt", "expiresAt"]);
      assert.deepEqual(withoutTimes(statement, { from, to }), {
        kind: "plugin",
        ...expected,
        platform,
        sha256: sha256(bytes),
        size: bytes.length,
      });
    }
  });

  test("a product offered at another version is vouched for at that version", async () => {
    await call("PUT", "/__admin/plugin-version", { slug: "drift-delay", version: "1.3.0" });
    try {
      const answer = await downloadAnswer("prod_drift_delay");
      const { version, sha256: digest } = statementOf(answer);
      assert.deepEqual([version, digest], ["1.3.0", sha256(await served(answer.url))]);
    } finally {
      await call("PUT", "/__admin/plugin-version", { slug: "drift-delay", version: null });
    }
  });

  test("a wrong digest is signed as the answer gives it, so only the download's own check can catch it", async () => {
    await call("PUT", "/__admin/wrong-digest", { slug: "halo-verb" });
    try {
      const answer = await downloadAnswer("prod_halo_verb");
      const bytes = await served(answer.url);
      const statement = statementOf(answer);
      assert.notEqual(answer.sha256, sha256(bytes));
      assert.deepEqual([statement.sha256, statement.size], [answer.sha256, bytes.length]);
    } finally {
      await call("PUT", "/__admin/wrong-digest", { slug: "halo-verb", wrong: false });
    }
  });

  test("the manager release vouches for its image, with the digest the answer gives or, without one, the image's", async () => {
    try {
      for (const [digest, keys] of [
        ["auto", ["version", "downloadUrl", "sha256", "releaseNotes", "statement", "signature"]],
        ["ab".repeat(32), ["version", "downloadUrl", "sha256", "releaseNotes", "statement", "signature"]],
        ["none", ["version", "downloadUrl", "releaseNotes", "statement", "signature"]],
      ]) {
        await call("PUT", "/__admin/release", { version: "0.4.0", digest });
        const from = Date.now();
        const release = await releaseAnswer();
        const to = Date.now();
        assert.deepEqual(Object.keys(release), keys, digest);
        const image = await served(release.downloadUrl);
        const statement = statementOf(release);
        assert.deepEqual(Object.keys(statement), ["kind", "version", "platform", "sha256", "size", "issuedAt", "expiresAt"]);
        assert.deepEqual(withoutTimes(statement, { from, to }), {
          kind: "manager",
          version: "0.4.0",
          platform: "macos-arm64",
          sha256: release.sha256 ?? sha256(image),
          size: image.length,
        });
        if (digest === "auto") assert.equal(release.sha256, sha256(image));
      }
    } finally {
      service.setRelease();
    }
  });

  test("the admin hook signs with another key, sends stale statements or none, for packages and the release alike", async () => {
    const answers = async () => ({ download: await downloadAnswer("prod_drift_delay"), release: await releaseAnswer() });
    const fieldsOf = (answer, key) => withoutTimes(statementOf(answer, { signedBy: key }), { from: 0, to: Infinity });
    const without = ({ statement, signature, ...rest }) => rest;
    const valid = await answers();
    assert.deepEqual((await call("GET", "/__admin/release-signing")).body, { mode: "valid", publicKey: rawPublicKey.toString("base64") });
    try {
      const chosen = (await setSigning("other-key")).body;
      assert.equal(chosen.mode, "other-key");
      assert.notEqual(chosen.publicKey, rawPublicKey.toString("base64"));
      assert.notEqual((await setSigning("other-key")).body.publicKey, chosen.publicKey, "a fresh key each time");
      const { publicKey } = (await call("GET", "/__admin/release-signing")).body;
      const otherKey = createPublicKey({ key: { kty: "OKP", crv: "Ed25519", x: Buffer.from(publicKey, "base64").toString("base64url") }, format: "jwk" });
      for (const [name, answer] of Object.entries(await answers())) {
        assert.throws(() => statementOf(answer), /the signature verifies/, name);
        assert.deepEqual(fieldsOf(answer, otherKey), fieldsOf(valid[name]), name);
      }

      await setSigning("stale");
      const from = Date.now();
      const stale = await answers();
      const to = Date.now();
      for (const [name, answer] of Object.entries(stale)) {
        const statement = statementOf(answer);
        assert.ok(Date.parse(statement.expiresAt) <= to - HOUR_MS, `${name}: expired an hour ago`);
        assert.deepEqual(withoutTimes(statement, { from, to, issuedAgoMs: 2 * HOUR_MS }), fieldsOf(valid[name]), name);
      }

      assert.deepEqual((await setSigning("none")).body, { mode: "none", publicKey: null });
      const unsigned = await answers();
      assert.deepEqual(unsigned, { download: without(valid.download), release: without(valid.release) });

      assert.deepEqual(await setSigning("forged"), { status: 400, body: { error: "mode must be one of valid, other-key, stale, none" } });
      assert.equal((await call("GET", "/__admin/release-signing")).body.mode, "none");
    } finally {
      await setSigning("valid");
    }
    const again = await answers();
    for (const name of ["download", "release"]) assert.deepEqual(fieldsOf(again[name]), fieldsOf(valid[name]));
  });
});
