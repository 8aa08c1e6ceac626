import { describe, expect, it, vi } from "vitest";
import { mockBridge } from "../../../test/fakeBridge";
import { jsonResponse } from "../../../test/fakeVendor";
import { sharedCases } from "../../../test/sharedCases";
import type { CatalogueProduct } from "../model/library";
import { fetchCatalogue } from "./catalogue";

const catalogue = sharedCases<{
  answers: { name: string; body: string; products?: unknown[]; refused?: true }[];
}>("catalogue.json");

/** A product as the shared cases write it: every flag true or false, null for what a release leaves out, -0 as 0. */
const written = ({ productId, slug, name, betaOnly, platforms }: CatalogueProduct) => ({
  productId,
  slug,
  name,
  betaOnly: betaOnly === true,
  platforms: Object.fromEntries(
    Object.entries(platforms).map(([key, release]) => [
      key,
      {
        version: release.version ?? null,
        betaOnly: release.betaOnly === true,
        sizeBytes: release.sizeBytes === undefined ? null : release.sizeBytes + 0,
      },
    ]),
  ),
});

describe("the catalogue answers the program reads too", () => {
  it.each(catalogue.answers)("$name", async ({ body, products, refused }) => {
    mockBridge();
    const read = fetchCatalogue(vi.fn(async () => new Response(body, { status: 200 })));

    if (refused) await expect(read).rejects.toThrow();
    else expect((await read).map(written)).toEqual(products);
  });
});

const drift = {
  productId: "prod_drift",
  slug: "drift-delay",
  name: "Drift Delay",
  platforms: { macos_arm64: { version: "1.4.2" } },
};

async function read(plugins: unknown[]) {
  const bridge = mockBridge();
  const products = await fetchCatalogue(vi.fn(async () => jsonResponse(200, { plugins })));
  const warnings = bridge
    .callsOf("frontend_log")
    .filter(({ level }) => level === "warn")
    .map(({ message }) => message);
  return { products, warnings };
}

describe("fetchCatalogue", () => {
  it.each([
    ["null", null, "product #2: not an object"],
    ["a text", "drift-delay", "product #2: not an object"],
    [
      "a product without a name",
      { productId: "p2", slug: "halo-verb" },
      'product "halo-verb": name is not a non-empty text',
    ],
    [
      "a product with an empty slug",
      { productId: "p2", slug: "", name: "Halo" },
      "product #2: slug is not a non-empty text",
    ],
    [
      "a numeric product id",
      { productId: 7, slug: "halo-verb", name: "Halo Verb" },
      'product "halo-verb": productId is not a non-empty text',
    ],
    [
      "a text betaOnly",
      { ...drift, slug: "halo-verb", betaOnly: "yes" },
      'product "halo-verb": betaOnly is not true or false',
    ],
    [
      "a list of platforms",
      { ...drift, slug: "halo-verb", platforms: [] },
      'product "halo-verb": platforms is not an object',
    ],
    [
      "a null release",
      { ...drift, slug: "halo-verb", platforms: { macos_arm64: null } },
      'product "halo-verb": the macos_arm64 release is not an object',
    ],
    [
      "a numeric version",
      { ...drift, slug: "halo-verb", platforms: { macos_arm64: { version: 2.1 } } },
      'product "halo-verb": the macos_arm64 version is not a text',
    ],
    [
      "a text release betaOnly",
      { ...drift, slug: "halo-verb", platforms: { windows_x64: { betaOnly: 1 } } },
      'product "halo-verb": the windows_x64 betaOnly is not true or false',
    ],
    ...[
      ["a text size", "1.2 GB"],
      ["a null size", null],
      ["a negative size", -1],
      ["a fractional size", 10.5],
    ].map(([label, sizeBytes]): [string, unknown, string] => [
      String(label),
      { ...drift, slug: "halo-verb", platforms: { macos_arm64: { version: "2.1.0", sizeBytes } } },
      'product "halo-verb": the macos_arm64 sizeBytes is not a whole number of bytes',
    ]),
  ])("skips %s with a warning naming it and keeps the rest", async (_, odd, warning) => {
    const tape = { productId: "prod_tape", slug: "tape-echo", name: "Tape Echo", platforms: {} };
    const { products, warnings } = await read([drift, odd, tape]);

    expect(products.map(({ slug }) => slug)).toEqual(["drift-delay", "tape-echo"]);
    expect(warnings).toEqual([`catalogue: skipped ${warning}`]);
  });

  it("accepts the optional fields left out, and reads absent or null platforms as no release", async () => {
    const bare = { productId: "p1", slug: "bare", name: "Bare" };
    const { products, warnings } = await read([
      bare,
      { ...bare, slug: "nulled", platforms: null },
      {
        ...bare,
        slug: "beta",
        betaOnly: true,
        platforms: { macos_arm64: {}, windows_x64: { version: "1.0.0", betaOnly: false } },
      },
    ]);

    expect(warnings).toEqual([]);
    expect(products.map(({ slug, platforms }) => [slug, platforms])).toEqual([
      ["bare", {}],
      ["nulled", {}],
      ["beta", { macos_arm64: {}, windows_x64: { version: "1.0.0", betaOnly: false } }],
    ]);
  });

  it("keeps a package size per platform", async () => {
    const sized = { macos_arm64: { version: "1.4.2", sizeBytes: 1_200_000_000 }, windows_x64: { sizeBytes: 0 } };
    const { products, warnings } = await read([{ ...drift, platforms: sized }]);

    expect(warnings).toEqual([]);
    expect(products[0].platforms).toEqual(sized);
  });
});
