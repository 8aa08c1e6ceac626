// Package and image downloads as a resuming client meets them: single byte
// ranges guarded by If-Range, bodies cut short, and a server without ranges.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { get as httpGet } from "node:http";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { startDemoService } from "../src/service.mjs";

const PACKAGE = "/packages/drift-delay-1.4.2-macos-arm64.zip";
let service;
let whole;

before(async () => {
  service = await startDemoService({ port: 0, quiet: true });
  whole = (await get(`${service.url}${PACKAGE}`)).body;
});
after(() => service.close());

/** Tests that change how downloads behave get a service of their own. */
async function withService(options, use) {
  const own = await startDemoService({ port: 0, quiet: true, ...options });
  try {
    return await use(own);
  } finally {
    await own.close();
  }
}

/** A GET over a fresh connection that reports how the body ended instead of failing on a dropped one. */
function get(url, headers = {}) {
  return new Promise((resolve, reject) => {
    httpGet(url, { headers, agent: false }, (response) => {
      const chunks = [];
      let error = null;
      response.on("data", (chunk) => chunks.push(chunk));
      response.on("error", (failure) => (error = failure));
      response.on("close", () =>
        resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks), complete: response.complete, error }),
      );
    }).on("error", reject);
  });
}

describe("byte ranges", () => {
  test("a single range gets 206 with its bytes; one past the end gets 416; others get the whole body", async () => {
    const length = whole.length;
    const cases = [
      { range: "bytes=100-", status: 206, start: 100, end: length - 1 },
      { range: "bytes=100-163", status: 206, start: 100, end: 163 },
      { range: "bytes=-64", status: 206, start: length - 64, end: length - 1 },
      { range: `bytes=-${length + 10}`, status: 206, start: 0, end: length - 1 },
      { range: `bytes=${length - 5}-${length + 100}`, status: 206, start: length - 5, end: length - 1 },
      { range: `bytes=${length}-`, status: 416 },
      { range: "bytes=-0", status: 416 },
      { range: "bytes=0-9,20-29", status: 200 },
      { range: "bytes=50-10", status: 200 },
      { range: "items=0-9", status: 200 },
    ];
    for (const { range, status, start, end } of cases) {
      const answer = await get(`${service.url}${PACKAGE}`, { Range: range });
      assert.equal(answer.status, status, range);
      if (status === 416) {
        assert.equal(answer.headers["content-range"], `bytes */${length}`, range);
        continue;
      }
      const expected = status === 206 ? whole.subarray(start, end + 1) : whole;
      assert.equal(answer.headers["content-range"], status === 206 ? `bytes ${start}-${end}/${length}` : undefined, range);
      assert.equal(answer.headers["content-length"], String(expected.length), range);
      assert.ok(answer.body.equals(expected), range);
      assert.equal(answer.headers["accept-ranges"], "bytes", range);
    }
  });

  test("If-Range gets the range only while the download is unchanged, by entity tag or date", async () => {
    const imageUrl = service.release.downloadUrl;
    const [pkg, image] = await Promise.all([get(`${service.url}${PACKAGE}`), get(imageUrl)]);
    const { etag, "last-modified": lastModified } = pkg.headers;
    assert.match(etag, /^"[^"]+"$/, "a strong entity tag");
    assert.notEqual(image.headers.etag, etag, "each download has its own tag");
    assert.equal((await get(`${service.url}${PACKAGE}`)).headers.etag, etag, "the tag is stable");

    const earlier = new Date(Date.parse(lastModified) - 60_000).toUTCString();
    const cases = [
      { url: `${service.url}${PACKAGE}`, ifRange: etag, status: 206 },
      { url: `${service.url}${PACKAGE}`, ifRange: lastModified, status: 206 },
      { url: imageUrl, ifRange: image.headers.etag, status: 206 },
      { url: imageUrl, ifRange: etag, status: 200 },
      { url: `${service.url}${PACKAGE}`, ifRange: `W/${etag}`, status: 200 },
      { url: `${service.url}${PACKAGE}`, ifRange: earlier, status: 200 },
      { url: `${service.url}${PACKAGE}`, ifRange: '"stale"', status: 200, range: `bytes=${whole.length + 1}-` },
    ];
    for (const { url, ifRange, status, range = "bytes=10-" } of cases) {
      const answer = await get(url, { Range: range, "If-Range": ifRange });
      const full = url === imageUrl ? image.body : whole;
      assert.equal(answer.status, status, `${url} If-Range ${ifRange}`);
      assert.ok(answer.body.equals(status === 206 ? full.subarray(10) : full), `${url} If-Range ${ifRange}`);
    }
  });

  test("with ranges switched off over the admin hook, a range request gets the whole body", () =>
    withService({}, async ({ url }) => {
      const switchTo = (faults) =>
        fetch(`${url}/__admin/download-faults`, { method: "PUT", headers: { "Content-Type": "application/json" }, body: JSON.stringify(faults) });
      const { etag } = (await get(`${url}${PACKAGE}`)).headers;

      await switchTo({ ranges: false });
      const answer = await get(`${url}${PACKAGE}`, { Range: "bytes=100-", "If-Range": etag });
      assert.equal(answer.status, 200);
      assert.equal(answer.headers["accept-ranges"], "none");
      assert.ok(answer.body.equals(whole));
      assert.equal((await get(`${url}${PACKAGE}`, { Range: `bytes=${whole.length}-` })).status, 200);

      await switchTo({});
      assert.equal((await get(`${url}${PACKAGE}`, { Range: "bytes=100-", "If-Range": etag })).status, 206);
    }));
});

describe("bodies cut short", () => {
  test("each response stops after the set bytes with its full length announced, then the connection drops", () =>
    withService({ cutAfter: 100 }, async (cutting) => {
      const cases = [
        { range: undefined, status: 200, announced: whole.length, received: whole.subarray(0, 100) },
        { range: "bytes=1000-", status: 206, announced: whole.length - 1000, received: whole.subarray(1000, 1100) },
        { range: "bytes=0-9", status: 206, announced: 10, received: whole.subarray(0, 10), complete: true },
      ];
      for (const pace of [{}, { chunkBytes: 64, delayMs: 1 }]) {
        cutting.setDownloadPace(pace);
        for (const { range, status, announced, received, complete = false } of cases) {
          const label = `${range ?? "whole body"} paced ${JSON.stringify(pace)}`;
          const answer = await get(`${cutting.url}${PACKAGE}`, range ? { Range: range } : {});
          assert.equal(answer.status, status, label);
          assert.equal(answer.headers["content-length"], String(announced), label);
          assert.ok(answer.body.equals(received), label);
          assert.equal(answer.complete, complete, label);
          assert.equal(answer.error !== null, !complete, label);
        }
      }
      assert.deepEqual(cutting.requests.slice(0, 2), [
        { method: "GET", path: PACKAGE, status: 200 },
        { method: "GET", path: PACKAGE, status: 206, range: "bytes=1000-" },
      ]);

      cutting.setDownloadFaults({ cutAfter: 0 });
      const headersOnly = await get(cutting.release.downloadUrl);
      assert.deepEqual([headersOnly.status, headersOnly.body.length, headersOnly.complete], [200, 0, false]);
    }));

  test("the command line takes the cut from the environment and --no-ranges", async () => {
    const server = spawn(process.execPath, [fileURLToPath(new URL("../server.mjs", import.meta.url)), "--port", "0", "--quiet", "--no-ranges"], {
      env: { ...process.env, TA_DEMO_CUT_AFTER: "300" },
      stdio: ["ignore", "pipe", "inherit"],
    });
    try {
      const [firstLine] = await once(server.stdout, "data");
      const base = /listening on (\S+)/.exec(firstLine.toString())[1];
      const answer = await get(`${base}${PACKAGE}`, { Range: "bytes=100-" });
      assert.deepEqual([answer.status, answer.headers["content-length"], answer.complete], [200, String(whole.length), false]);
      assert.ok(answer.body.equals(whole.subarray(0, 300)));
    } finally {
      server.kill();
    }
  });
});

describe("bytes served", () => {
  test("counts the body bytes each download path sent: a range its part, a cut body what left before the drop", () =>
    withService({}, async (own) => {
      const image = new URL(own.release.downloadUrl).pathname;
      const cut = 1000;
      own.setDownloadFaults({ cutAfter: cut });
      await get(`${own.url}${PACKAGE}`);
      own.setDownloadFaults({});
      // The resume of that cut download fetches the rest and nothing more.
      await get(`${own.url}${PACKAGE}`, { Range: `bytes=${cut}-` });
      await get(own.release.downloadUrl, { Range: "bytes=0-99" });
      assert.deepEqual(own.bytesServed, { [PACKAGE]: whole.length, [image]: 100 });

      const admin = (method, path) => fetch(`${own.url}/__admin/${path}`, { method }).then((response) => response.json());
      assert.deepEqual(await admin("GET", "bytes-served"), { [PACKAGE]: whole.length, [image]: 100 });
      await admin("POST", "reset-bytes-served");
      assert.deepEqual(own.bytesServed, {});
      await get(`${own.url}${PACKAGE}`, { Range: "bytes=-64" });
      assert.deepEqual(await admin("GET", "bytes-served"), { [PACKAGE]: 64 });
    }));

  test("leaves out what was not sent because the client hung up", () =>
    withService({}, async (own) => {
      own.setDownloadPace({ chunkBytes: 1024, delayMs: 20 });
      await new Promise((resolve, reject) => {
        const request = httpGet(`${own.url}${PACKAGE}`, { agent: false }, (response) => {
          response.once("data", () => request.destroy());
          response.on("close", resolve);
        });
        request.on("error", (error) => (error.code === "ECONNRESET" ? resolve() : reject(error)));
      });
      // Long enough for the service to see the hang-up at its next chunk.
      await new Promise((resolve) => setTimeout(resolve, 100));
      const served = own.bytesServed[PACKAGE];
      assert.ok(served > 0 && served < whole.length / 2, `${served} of ${whole.length}`);
    }));
});
