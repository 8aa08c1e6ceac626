// The demo vendor service: sign-in and token refresh, the plug-in catalogue,
// download requests and packages, support messages and the manager's release,
// plus a small website and the /__admin hooks tests use to steer it.
// It logs one line per request: method, path, status and any byte range asked
// for, never a body or another header.
import { createHash, timingSafeEqual } from "node:crypto";
import { createServer } from "node:http";
import { addPackages, atVersion, buildPackages, catalogueEntry, PRODUCTS, packageFile, platformKey } from "./catalogue.mjs";
import { requestedRange, UNSATISFIABLE } from "./ranges.mjs";
import { ReleaseSigner, SIGNING_MODES } from "./signing.mjs";
import { buildTarGz } from "./tar.mjs";
import { TokenStore } from "./tokens.mjs";

export const DEFAULTS = {
  port: 8787,
  tokenTtlSeconds: 900,
  account: { email: "demo@tarnvale.test", password: "tarnvale-demo", name: "Demo User" },
  allowedOrigins: ["tarnvale://app", "http://localhost:1420"],
  release: { version: "0.3.0", digest: "auto", releaseNotes: null, codeSignature: "valid" },
  cutAfter: null,
  ranges: true,
  releaseSigning: "valid",
};

const MANAGER_PLATFORM = "macos-arm64";
const APP_BUNDLE = "Tarnvale Audio Download Manager.app";
const SUPPORT_TOPICS = ["bug", "beta_feedback", "feedback", "question", "other"];
const MAX_BODY_BYTES = 64 * 1024;
// A support message may carry the manager's log: 200,000 characters, each up to six bytes as JSON ("\u001f").
const SUPPORT_LOG_LIMIT = 200_000;
const VERIFY_SUMMARY_LIMIT = 2_000;
const SUPPORT_BODY_BYTES = 2 * 1024 * 1024;
const WRONG_DIGEST = createHash("sha256").update("not the package").digest("hex");

class HttpError extends Error {
  constructor(status, message, headers = {}) {
    super(message);
    this.status = status;
    this.headers = headers;
  }
}

/** An optional text field of a request body: null when absent, else a string of at most `limit` characters. */
function optionalText(body, key, name, limit) {
  const value = body[key];
  if (value === undefined) return null;
  if (typeof value !== "string") throw new HttpError(400, `${name} must be a string`);
  if (value.length > limit) throw new HttpError(400, `${name} is longer than ${limit} characters`);
  return value;
}

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function sameSecret(given, expected) {
  // Equal-length digests, so the comparison takes the same time for every guess.
  return timingSafeEqual(createHash("sha256").update(String(given)).digest(), createHash("sha256").update(expected).digest());
}

// The team the manager's build seals its bundle for (TA_TEAM_IDENTIFIER's default).
const DEMO_TEAM = "TVDEMOTEAM";

/**
 * The seal the codesign stand-in (hosttools/linux/codesign) checks: the
 * bundle's identifier and team, then each file's digest and path, in byte order.
 */
function codeResources(team, files) {
  const lines = files
    .map(({ path, data }) => `${sha256(Buffer.from(data))}  ${path}`)
    .sort((a, b) => Buffer.compare(Buffer.from(a.slice(66)), Buffer.from(b.slice(66))));
  return [`Identifier=com.tarnvaleaudio.manager`, `TeamIdentifier=${team}`, ...lines].join("\n") + "\n";
}

/**
 * The disk image of a manager release: the volume holds the application
 * bundle, sealed for the demo team. codeSignature "tampered" changes a file
 * after sealing, "otherTeam" seals it for another team, "none" leaves it unsealed.
 */
function buildDiskImage(version, codeSignature = "valid") {
  const script = `#!/bin/sh
# Demo update image: stands in for manager ${version} and notes that it was started.
echo "Tarnvale Audio Download Manager ${version} (demo update image) started"
echo "${version} $*" >> "\${TMPDIR:-/tmp}/tarnvale-demo-update-started.log"
`;
  const files = [
    {
      path: "Contents/Info.plist",
      data: `<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n  <key>CFBundleIdentifier</key><string>com.tarnvaleaudio.manager</string>\n  <key>CFBundleShortVersionString</key><string>${version}</string>\n</dict>\n</plist>\n`,
    },
    { path: "Contents/MacOS/tarnvale-manager", data: script, mode: 0o755 },
  ];
  const team = codeSignature === "otherTeam" ? "OTHERTEAM1" : DEMO_TEAM;
  const sealed = codeSignature === "none" ? [] : [{ path: "Contents/_CodeSignature/CodeResources", data: codeResources(team, files) }];
  if (codeSignature === "tampered") files[1] = { ...files[1], data: `${script}echo "changed after signing"\n` };
  return buildTarGz([
    { name: `${APP_BUNDLE}/` },
    { name: `${APP_BUNDLE}/Contents/` },
    { name: `${APP_BUNDLE}/Contents/MacOS/` },
    ...(sealed.length ? [{ name: `${APP_BUNDLE}/Contents/_CodeSignature/` }] : []),
    ...[...files, ...sealed].map(({ path, data, mode }) => ({ name: `${APP_BUNDLE}/${path}`, data, mode })),
  ]);
}

const page = (title, body) =>
  `<!doctype html><html lang="en"><head><meta charset="UTF-8"><title>${title}</title></head>` +
  `<body style="font-family: sans-serif; max-width: 40rem; margin: 3rem auto"><h1>${title}</h1>${body}</body></html>`;

const html = (text) => ({ html: text });

const escapeHtml = (text) => text.replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]);

/**
 * Starts the service on 127.0.0.1. Options (all optional): port (0 picks one),
 * tokenTtlSeconds, account {email, password, name}, allowedOrigins, release
 * (see setRelease), cutAfter and ranges (see setDownloadFaults), releaseSigning
 * (see setReleaseSigning), quiet.
 * Resolves with a handle whose methods are also reachable over HTTP under /__admin.
 */
export async function startDemoService(options = {}) {
  const settings = { ...DEFAULTS, ...options, account: { ...DEFAULTS.account, ...options.account } };
  const tokens = new TokenStore({ accessTtlMs: settings.tokenTtlSeconds * 1000 });
  const packages = buildPackages();
  const wrongDigests = new Set();
  // By slug, the version offered instead of the catalogue's, so a test can install an older one, then update.
  const offeredVersions = new Map();
  const offered = (product) => (offeredVersions.has(product.slug) ? atVersion(product, offeredVersions.get(product.slug)) : product);
  // Raw catalogue values served after the regular products, to see how a client copes with odd data.
  let extraCatalogue = [];
  const supportMessages = [];
  const requestLog = [];
  // Body bytes of downloads that went out, by path, so a test can see what a resume fetched.
  let bytesServed = {};
  let downloadPace = { chunkBytes: 0, delayMs: 0 };
  let downloadFaults = { cutAfter: settings.cutAfter, ranges: settings.ranges };
  const routeFaults = new Map();
  const signer = new ReleaseSigner();
  // Downloads are built at start (a release image from its version alone), so they all date from then.
  const lastModified = new Date().toUTCString();
  let release;
  let base;

  const log = (line) => settings.quiet || console.log(`[demo-service] ${line}`);
  const user = () => ({ id: "user_demo", email: settings.account.email, name: settings.account.name });

  const service = {
    get url() {
      return base;
    },
    /** Every access token handed out so far stops working; refresh tokens still do. */
    expireAccessTokens: () => tokens.expireAccessTokens(),
    /**
     * The manager release both release endpoints describe, replacing the last one:
     *   version        "0.3.0" (the running version: no update offered)
     *   digest         "auto": the digest of the served image; "none": no digest; or any hex text
     *   releaseNotes   text or null
     *   downloadUrl    default: the image this service serves; "" leaves it empty
     *   latestStatus   status of /api/manager/latest (default 200)
     *   codeSignature  the image's app: "valid" (sealed for the demo team), "tampered" (a file
     *                  changed after sealing), "otherTeam" or "none" (hosttools/linux/codesign)
     *   legacy         the older endpoint's answer: {status, latestVersion, downloadUrl, releaseNotes};
     *                  by default the same version and the website's download page
     */
    setRelease(config = {}) {
      const merged = { ...DEFAULTS.release, latestStatus: 200, ...config };
      if (!["valid", "tampered", "otherTeam", "none"].includes(merged.codeSignature))
        throw new HttpError(400, "codeSignature must be valid, tampered, otherTeam or none");
      const image = buildDiskImage(merged.version, merged.codeSignature);
      const imageSha256 = sha256(image);
      const file = `TarnvaleAudioManager-${merged.version}.dmg`;
      release = {
        ...merged,
        image,
        file,
        downloadUrl: merged.downloadUrl ?? `${base}/downloads/manager/${encodeURIComponent(file)}`,
        imageSha256,
        sha256: merged.digest === "auto" ? imageSha256 : merged.digest === "none" ? "" : merged.digest,
        legacy: {
          status: 200,
          latestVersion: merged.version,
          downloadUrl: `${base}/download`,
          releaseNotes: merged.releaseNotes,
          ...merged.legacy,
        },
      };
      return service.release;
    },
    get release() {
      const { image, file, ...shown } = release;
      return { ...shown, imageFile: file, imageBytes: image.length };
    },
    /** Download answers for the product's packages carry a digest that does not match. */
    setWrongDigest(slug, wrong = true) {
      if (!PRODUCTS.some((product) => product.slug === slug)) throw new HttpError(404, `Unknown product ${slug}`);
      if (wrong) wrongDigests.add(slug);
      else wrongDigests.delete(slug);
    },
    /**
     * Offers the product at this version (digits and dots) on every platform it has
     * a release for, its packages built then; null offers the catalogue's again.
     */
    setPluginVersion(slug, version = null) {
      const product = PRODUCTS.find((known) => known.slug === slug);
      if (!product) throw new HttpError(404, `Unknown product ${slug}`);
      if (version === null) return void offeredVersions.delete(slug);
      if (typeof version !== "string" || !/^\d+(\.\d+)*$/.test(version)) throw new HttpError(400, "version must be numbers and dots");
      offeredVersions.set(slug, version);
      addPackages(packages, offered(product));
    },
    /** Serves these values, unchecked, after the regular products of the catalogue ([] removes them). */
    setExtraCatalogue(entries = []) {
      if (!Array.isArray(entries)) throw new HttpError(400, "entries must be a list");
      extraCatalogue = entries;
    },
    /** Package and image bodies go out in chunks of chunkBytes, delayMs apart (0: all at once). */
    setDownloadPace({ chunkBytes = 0, delayMs = 0 } = {}) {
      downloadPace = { chunkBytes, delayMs };
    },
    /**
     * Faults of package and image downloads, for resume tests ({} restores normal service):
     *   cutAfter  each body stops after this many bytes (counted within the response, a range
     *             included) and the connection drops, though the full length was announced; null: never
     *   ranges    false: Range is ignored and the whole body sent, as by a server without ranges
     */
    setDownloadFaults({ cutAfter = null, ranges = true } = {}) {
      downloadFaults = { cutAfter, ranges };
    },
    /**
     * Answers of one API route ("POST /api/auth/refresh") wait delayMs before
     * they are given, and with a status are refused with it; {} restores the route.
     */
    setRouteFault(route, { delayMs = 0, status = null } = {}) {
      if (!(route in routes) || route.includes("/__admin/")) throw new HttpError(404, `Unknown route ${route}`);
      if (delayMs || status) routeFaults.set(route, { delayMs, status });
      else routeFaults.delete(route);
    },
    /**
     * How the statements of download and release answers are signed (see SIGNING_MODES):
     * "valid", "other-key" (a key made now), "stale" (expired an hour ago) or "none".
     */
    setReleaseSigning(mode) {
      if (!SIGNING_MODES.includes(mode)) throw new HttpError(400, `mode must be one of ${SIGNING_MODES.join(", ")}`);
      signer.mode = mode;
      return service.releaseSigning;
    },
    /** The signing mode and the public key that signs now (null when nothing is signed). */
    get releaseSigning() {
      return { mode: signer.mode, publicKey: signer.publicKey };
    },
    get supportMessages() {
      return supportMessages;
    },
    /** Every access and refresh token handed out so far, so a test can look for them where they must not be. */
    get issuedTokens() {
      return tokens.issued;
    },
    /** Method, path and status of every request so far. */
    get requests() {
      return requestLog;
    },
    /** By download path, the body bytes sent since the start or the last reset. */
    get bytesServed() {
      return { ...bytesServed };
    },
    resetBytesServed() {
      bytesServed = {};
    },
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };

  function signedInEmail(request, { required }) {
    const header = request.headers.authorization ?? "";
    const token = header.startsWith("Bearer ") ? header.slice(7) : "";
    const email = token ? tokens.emailOf(token) : null;
    if (required && !email) throw new HttpError(401, token ? "Session expired, please sign in again" : "Sign in required");
    return email;
  }

  const routes = {
    "POST /api/auth/login": (_request, body) => {
      const { email, password } = body;
      if (typeof email !== "string" || typeof password !== "string") throw new HttpError(400, "Email and password are required");
      const known = email.trim().toLowerCase() === settings.account.email.toLowerCase();
      if (!sameSecret(password, settings.account.password) || !known) throw new HttpError(401, "Invalid email or password");
      return { ...tokens.issue(settings.account.email), user: user() };
    },

    "POST /api/auth/refresh": (_request, body) => {
      const renewed = typeof body.refreshToken === "string" ? tokens.refresh(body.refreshToken) : null;
      if (!renewed) throw new HttpError(401, "Session expired, please sign in again");
      return { accessToken: renewed.accessToken, refreshToken: renewed.refreshToken, user: user() };
    },

    "GET /api/plugins/versions": async (request) => {
      signedInEmail(request, { required: true });
      return { plugins: [...PRODUCTS.map((product) => catalogueEntry(offered(product), packages)), ...extraCatalogue] };
    },

    "POST /api/downloads/request": (request, body) => {
      signedInEmail(request, { required: true });
      const known = PRODUCTS.find(({ productId }) => productId === body.productId);
      if (!known) throw new HttpError(404, "Unknown product");
      const product = offered(known);
      const platform = typeof body.platform === "string" ? body.platform : "";
      const release = Object.entries(product.releases).find(([name]) => platformKey(name) === platformKey(platform));
      if (!release) throw new HttpError(404, `${product.name} has no release for ${platform || "this platform"}`);
      const version = typeof release[1] === "string" ? release[1] : release[1].version;
      const file = packageFile(product, release[0], version);
      const { bytes, sha256: digest } = packages.get(file);
      // A wrong digest is vouched for as given, so that it is the download's own check that catches it.
      const answered = wrongDigests.has(product.slug) ? WRONG_DIGEST : digest;
      const slug = product.slug.replace(/-beta$/, "");
      return {
        url: `${base}/packages/${encodeURIComponent(file)}`,
        sha256: answered,
        version,
        ...signer.fieldsFor({ kind: "plugin", slug, version, platform: release[0], sha256: answered, size: bytes.length }),
      };
    },

    "POST /api/support": (request, body) => {
      // Signing in is optional here, but a token that is sent must still be good.
      const signedInAs = signedInEmail(request, { required: Boolean(request.headers.authorization) });
      const text = (key) => (typeof body[key] === "string" ? body[key] : "");
      const subject = text("subject").trim();
      const message = text("message").trim();
      if (!SUPPORT_TOPICS.includes(body.category)) throw new HttpError(400, "Please choose a topic");
      if (!subject || !message) throw new HttpError(400, "A subject and a message are required");
      if (subject.length > 150) throw new HttpError(400, "The subject is longer than 150 characters");
      if (message.length > 5000) throw new HttpError(400, "The message is longer than 5000 characters");
      const log = optionalText(body, "log", "The log", SUPPORT_LOG_LIMIT);
      const verifySummary = optionalText(body, "verifySummary", "The Verify All summary", VERIFY_SUMMARY_LIMIT);
      // A filled trap field means a form filler, not a person: kept apart, answered alike.
      const automated = text("company") !== "";
      supportMessages.push({
        receivedAt: new Date().toISOString(),
        category: body.category,
        subject,
        message,
        email: text("email"),
        appVersion: text("appVersion"),
        platform: text("platform"),
        machineId: text("machineId"),
        company: text("company"),
        signedInAs,
        automated,
        log,
        verifySummary,
      });
      return { ok: true };
    },

    "GET /api/manager/latest": (_request, _body, query) => {
      if (release.latestStatus !== 200) throw new HttpError(release.latestStatus, "Release service unavailable");
      if (query.get("platform") !== MANAGER_PLATFORM) throw new HttpError(404, `No release for ${query.get("platform")}`);
      const { version, downloadUrl, sha256: digest, releaseNotes, image, imageSha256 } = release;
      // The statement names the digest the answer gives, or the image's when it gives none.
      const vouched = { kind: "manager", version, platform: MANAGER_PLATFORM, sha256: digest || imageSha256, size: image.length };
      return { release: { version, downloadUrl, ...(digest ? { sha256: digest } : {}), releaseNotes, ...signer.fieldsFor(vouched) } };
    },

    "GET /api/plugins/manager-version": () => {
      const { status, ...answer } = release.legacy;
      if (status !== 200) throw new HttpError(status, "Release service unavailable");
      return answer;
    },

    // The public website: what the manager's links open.
    "GET /account": () =>
      html(page("Reset your password", "<p>Demo website: a reset link would be e-mailed to you.</p>")),
    "GET /download": () =>
      html(
        page(
          "Download the Tarnvale Audio Download Manager",
          `<p><a href="${escapeHtml(release.downloadUrl)}">Version ${escapeHtml(release.version)}</a></p>`,
        ),
      ),
    "GET /": () =>
      html(page("Tarnvale Audio demo vendor service", `<p>Sign in as <code>${escapeHtml(settings.account.email)}</code>.</p>`)),

    // Hooks for tests and curious developers.
    "POST /__admin/expire-tokens": () => {
      service.expireAccessTokens();
      return { ok: true };
    },
    "GET /__admin/release": () => service.release,
    "PUT /__admin/release": (_request, body) => service.setRelease(body),
    "PUT /__admin/wrong-digest": (_request, body) => {
      service.setWrongDigest(body.slug, body.wrong ?? true);
      return { ok: true };
    },
    "PUT /__admin/plugin-version": (_request, body) => {
      service.setPluginVersion(body.slug, body.version ?? null);
      return { ok: true };
    },
    "PUT /__admin/extra-catalogue": (_request, body) => {
      service.setExtraCatalogue(body.entries);
      return { ok: true };
    },
    "PUT /__admin/download-pace": (_request, body) => {
      service.setDownloadPace(body);
      return { ok: true };
    },
    "PUT /__admin/download-faults": (_request, body) => {
      service.setDownloadFaults(body);
      return { ok: true };
    },
    "PUT /__admin/route-fault": (_request, { route, ...fault }) => {
      service.setRouteFault(route, fault);
      return { ok: true };
    },
    "GET /__admin/release-signing": () => service.releaseSigning,
    "PUT /__admin/release-signing": (_request, body) => service.setReleaseSigning(body.mode),
    "GET /__admin/support-messages": () => supportMessages,
    "GET /__admin/requests": () => requestLog,
    "GET /__admin/bytes-served": () => service.bytesServed,
    "POST /__admin/reset-bytes-served": () => {
      service.resetBytesServed();
      return { ok: true };
    },
  };

  /** The package or disk image at that path, {bytes, sha256}, or undefined. */
  function download(name) {
    if (name.startsWith("/packages/")) return packages.get(decodeURIComponent(name.slice(10)));
    if (name === `/downloads/manager/${encodeURIComponent(release.file)}`) return { bytes: release.image, sha256: release.imageSha256 };
    return undefined;
  }

  function corsHeaders(request) {
    const origin = request.headers.origin;
    if (!origin || !settings.allowedOrigins.includes(origin)) return {};
    return {
      "Access-Control-Allow-Origin": origin,
      "Access-Control-Allow-Methods": "GET, POST, PUT, OPTIONS",
      "Access-Control-Allow-Headers": "Authorization, Content-Type",
      "Access-Control-Max-Age": "600",
      Vary: "Origin",
    };
  }

  async function readJson(request, limit) {
    const chunks = [];
    let size = 0;
    for await (const chunk of request) {
      size += chunk.length;
      if (size > limit) throw new HttpError(413, "Request body too large");
      chunks.push(chunk);
    }
    if (size === 0) return {};
    let body;
    try {
      body = JSON.parse(Buffer.concat(chunks).toString("utf8"));
    } catch {
      throw new HttpError(400, "Request body is not valid JSON");
    }
    if (typeof body !== "object" || body === null || Array.isArray(body)) throw new HttpError(400, "Request body must be a JSON object");
    return body;
  }

  /** The whole download or the one range asked for, subject to the download pace and faults. */
  async function sendDownload(request, response, path, { bytes, sha256: digest }, cors) {
    const { cutAfter, ranges } = downloadFaults;
    const etag = `"${digest}"`;
    const range = ranges ? requestedRange(request.headers, { length: bytes.length, etag, lastModified }) : null;
    if (range === UNSATISFIABLE) throw new HttpError(416, "Range not satisfiable", { "Content-Range": `bytes */${bytes.length}` });

    const headers = {
      ...cors,
      "Content-Type": "application/octet-stream",
      "Accept-Ranges": ranges ? "bytes" : "none",
      ETag: etag,
      "Last-Modified": lastModified,
    };
    let body = bytes;
    if (range) {
      body = bytes.subarray(range.start, range.end + 1);
      headers["Content-Range"] = `bytes ${range.start}-${range.end}/${bytes.length}`;
    }
    response.writeHead(range ? 206 : 200, { ...headers, "Content-Length": body.length });

    const sent = body.subarray(0, cutAfter ?? body.length);
    const step = downloadPace.chunkBytes || sent.length;
    for (let at = 0; at < sent.length && !response.destroyed; at += step) {
      if (at > 0) await sleep(downloadPace.delayMs);
      const chunk = sent.subarray(at, at + step);
      // Counted once handed to the connection; a chunk the client hung up before is not.
      response.write(chunk, (error) => {
        if (!error) bytesServed[path] = (bytesServed[path] ?? 0) + chunk.length;
      });
    }
    if (sent.length === body.length) return response.end();
    // Cut short: once what was sent has left, drop the connection with the announced length unmet.
    response.write(Buffer.alloc(0), () => response.destroy());
  }

  async function handle(request, response) {
    const url = new URL(request.url, base);
    const cors = corsHeaders(request);
    const send = (status, payload, extraHeaders = {}) => {
      const headers = { ...cors, ...extraHeaders, "Cache-Control": "no-store" };
      if (payload?.html !== undefined) {
        response.writeHead(status, { ...headers, "Content-Type": "text/html; charset=utf-8" });
        response.end(payload.html);
      } else {
        response.writeHead(status, { ...headers, "Content-Type": "application/json" });
        response.end(JSON.stringify(payload));
      }
    };

    try {
      if (request.method === "OPTIONS") {
        if (!cors["Access-Control-Allow-Origin"]) throw new HttpError(403, "Origin not allowed");
        response.writeHead(204, cors);
        return response.end();
      }
      const found = request.method === "GET" ? download(url.pathname) : undefined;
      if (found) return await sendDownload(request, response, url.pathname, found, cors);

      const routeKey = `${request.method} ${url.pathname}`;
      const route = routes[routeKey];
      if (!route) {
        const known = Object.keys(routes).some((key) => key.endsWith(` ${url.pathname}`));
        throw new HttpError(known ? 405 : 404, known ? "Method not allowed" : "Not found");
      }
      const body = request.method === "GET" ? {} : await readJson(request, routeKey === "POST /api/support" ? SUPPORT_BODY_BYTES : MAX_BODY_BYTES);
      const fault = routeFaults.get(routeKey);
      if (fault?.delayMs) await sleep(fault.delayMs);
      if (fault?.status) throw new HttpError(fault.status, "Refused by a test fault");
      send(200, await route(request, body, url.searchParams));
    } catch (error) {
      if (!(error instanceof HttpError)) log(`internal error: ${error.stack}`);
      send(error.status ?? 500, { error: error instanceof HttpError ? error.message : "Internal error" }, error.headers);
    }
  }

  const server = createServer((request, response) => {
    // "close" rather than "finish", so a body cut short is recorded too.
    response.on("close", () => {
      // The API carries no secrets in its addresses, so the query stays.
      const { range } = request.headers;
      requestLog.push({ method: request.method, path: request.url, status: response.statusCode, ...(range ? { range } : {}) });
      log(`${request.method} ${request.url} ${response.statusCode}${range ? ` (${range})` : ""}${response.writableFinished ? "" : " unfinished"}`);
    });
    void handle(request, response);
  });

  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(settings.port, "127.0.0.1", resolve);
  });
  base = `http://127.0.0.1:${server.address().port}`;
  service.setRelease(settings.release);
  service.setReleaseSigning(settings.releaseSigning);
  return service;
}
