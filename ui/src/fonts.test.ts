// @vitest-environment node
// The page's font faces and the first screen: index.html preloads each face
// index.css declares, the same file, so text is first drawn in its own face.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

const read = (file: string) => readFileSync(resolve(import.meta.dirname, file), "utf8");
const faces = [...read("index.css").matchAll(/@font-face\s*{([^}]*)}/g)].map(([, body]) => body);
const preloads = [...read("../index.html").matchAll(/<link\s[^>]*rel="preload"[^>]*>/g)].map(([tag]) => tag);

describe("font faces", () => {
  it("are each preloaded by index.html, as fonts, and none other is", () => {
    const faceFiles = faces.map((body) => /url\("([^"]+)"\)/.exec(body)?.[1]);
    const preloadFiles = preloads.map((tag) => /href="\/node_modules\/([^"]+)"/.exec(tag)?.[1]);
    expect(faceFiles.length).toBeGreaterThan(0);
    expect(preloadFiles.sort()).toEqual(faceFiles.sort());
    for (const tag of preloads) expect(tag).toMatch(/as="font"[^>]*type="font\/woff2"[^>]*crossorigin/);
  });

  it("draw no stand-in face while they load", () => {
    for (const body of faces) expect(body).toMatch(/font-display:\s*block;/);
  });
});
