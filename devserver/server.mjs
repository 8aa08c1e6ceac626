#!/usr/bin/env node
// Runs the demo vendor service until interrupted. See README.md for the options.
import { parseArgs } from "node:util";
import { DEFAULTS, startDemoService } from "./src/service.mjs";

const env = process.env;
const { values } = parseArgs({
  options: {
    port: { type: "string", default: env.TA_DEMO_PORT ?? String(DEFAULTS.port) },
    "token-ttl": { type: "string", default: env.TA_DEMO_TOKEN_TTL ?? String(DEFAULTS.tokenTtlSeconds) },
    account: { type: "string", default: env.TA_DEMO_ACCOUNT },
    "allow-origin": { type: "string", multiple: true },
    "release-version": { type: "string", default: env.TA_DEMO_RELEASE_VERSION ?? DEFAULTS.release.version },
    "release-digest": { type: "string", default: env.TA_DEMO_RELEASE_DIGEST ?? DEFAULTS.release.digest },
    "release-notes": { type: "string", default: env.TA_DEMO_RELEASE_NOTES },
    "cut-after": { type: "string", default: env.TA_DEMO_CUT_AFTER || undefined },
    "no-ranges": { type: "boolean", default: env.TA_DEMO_NO_RANGES === "1" },
    "release-signing": { type: "string", default: env.TA_DEMO_RELEASE_SIGNING ?? DEFAULTS.releaseSigning },
    quiet: { type: "boolean", default: false },
    help: { type: "boolean", default: false },
  },
});

if (values.help) {
  console.log(`usage: node server.mjs [--port N] [--token-ttl SECONDS] [--account EMAIL:PASSWORD]
       [--allow-origin ORIGIN]... [--release-version V] [--release-digest auto|none|HEX]
       [--release-notes TEXT] [--cut-after BYTES] [--no-ranges]
       [--release-signing valid|other-key|stale|none] [--quiet]`);
  process.exit(0);
}

function fail(message) {
  console.error(`demo service: ${message}`);
  process.exit(2);
}

function number(text, name) {
  const value = Number(text);
  if (!Number.isInteger(value) || value < 0) fail(`--${name} wants a whole number, not "${text}"`);
  return value;
}

let account;
if (values.account) {
  const colon = values.account.indexOf(":");
  if (colon <= 0) fail("--account wants EMAIL:PASSWORD");
  account = { email: values.account.slice(0, colon), password: values.account.slice(colon + 1) };
}

const origins = values["allow-origin"] ?? env.TA_DEMO_ALLOWED_ORIGINS?.split(",").filter(Boolean);

try {
  const service = await startDemoService({
    port: number(values.port, "port"),
    tokenTtlSeconds: number(values["token-ttl"], "token-ttl"),
    account,
    allowedOrigins: origins?.length ? origins : DEFAULTS.allowedOrigins,
    release: {
      version: values["release-version"],
      digest: values["release-digest"],
      releaseNotes: values["release-notes"] ?? null,
    },
    cutAfter: values["cut-after"] === undefined ? null : number(values["cut-after"], "cut-after"),
    ranges: !values["no-ranges"],
    releaseSigning: values["release-signing"],
    quiet: values.quiet,
  });
  console.log(`[demo-service] listening on ${service.url} (sign in as ${account?.email ?? DEFAULTS.account.email})`);
  const stop = () => service.close().then(() => process.exit(0));
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
} catch (error) {
  fail(error.code === "EADDRINUSE" ? `port ${values.port} is already in use (another demo service running?)` : error.message);
}
