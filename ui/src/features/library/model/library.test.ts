import { describe, expect, it } from "vitest";
import type { InstalledPluginRecord } from "../../../lib/commandTable";
import {
  baseSlug,
  browseList,
  type CatalogueProduct,
  compareVersions,
  mergeLibrary,
  myPluginsList,
  nameFromSlug,
  pendingList,
  platformKey,
  withInstalled,
  withoutInstalled,
} from "./library";

const product = (slug: string, platforms: CatalogueProduct["platforms"] = {}): CatalogueProduct => ({
  productId: `prod_${slug}`,
  slug,
  name: nameFromSlug(slug),
  platforms,
});

const record = (
  slug: string,
  version = "1.0.0",
  extra: Partial<InstalledPluginRecord> = {},
): InstalledPluginRecord => ({
  plugin_slug: slug,
  version,
  installed_at: "2025-01-02T03:04:05.678Z",
  install_paths: [`/Users/ana/Library/Audio/Plug-Ins/VST3/${slug}.vst3`],
  package_path: `/tmp/${slug}.zip`,
  beta_only: false,
  ...extra,
});

describe("compareVersions", () => {
  it.each([
    ["1.10.0", "1.9.9", 1],
    ["1.9.9", "1.10.0", -1],
    ["2", "1.99.99", 1],
    ["1.2", "1.2.0", 0],
    ["1.2.3.9", "1.2.3", 0],
    ["unknown", "0.0.0", 0],
    ["1.0.0", "unknown", 1],
    ["1.2.3-rc1", "1.2.0", 0],
    ["", "0", 0],
  ])("%s against %s gives %i", (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
  });
});

describe("slugs and names", () => {
  it.each([
    ["delay-lab-beta", "delay-lab", "Delay Lab"],
    ["drift--delay", "drift--delay", "Drift Delay"],
    ["mixBus-pro", "mixBus-pro", "MixBus Pro"],
    ["x-beta-beta", "x-beta", "X Beta"],
    ["beta", "beta", "Beta"],
  ])("%s has the base slug %s and the name %s", (slug, base, name) => {
    expect(baseSlug(slug)).toBe(base);
    expect(nameFromSlug(slug)).toBe(name);
  });

  it("turns every dash of the platform string into an underscore", () => {
    expect(platformKey("macos-arm64")).toBe("macos_arm64");
  });
});

describe("mergeLibrary", () => {
  const summary = (catalogue: CatalogueProduct[], manifest: InstalledPluginRecord[]) =>
    mergeLibrary(catalogue, manifest).map(({ product, installed, orphan }) => ({
      id: product.productId,
      name: product.name,
      beta: product.betaOnly ?? false,
      installed: installed?.version,
      orphan: orphan ?? false,
    }));

  it.each([
    [
      "a beta record beside its release product is an orphan of its own",
      [product("foo")],
      [record("foo-beta")],
      [
        { id: "prod_foo", name: "Foo", beta: false, installed: undefined, orphan: false },
        { id: "installed:foo-beta", name: "Foo (Beta)", beta: true, installed: "1.0.0", orphan: true },
      ],
    ],
    [
      "a record marked beta_only is named as a beta",
      [],
      [record("foo", "2.0.0", { beta_only: true })],
      [{ id: "installed:foo", name: "Foo (Beta)", beta: true, installed: "2.0.0", orphan: true }],
    ],
    [
      "catalogue order first, then orphans in manifest order; the later of two records wins",
      [product("b"), product("a")],
      [
        record("zed-verb", "1.0.0"),
        record("a", "1.0.0"),
        record("old-synth"),
        record("a", "1.1.0"),
        record("zed-verb", "1.2.0"),
      ],
      [
        { id: "prod_b", name: "B", beta: false, installed: undefined, orphan: false },
        { id: "prod_a", name: "A", beta: false, installed: "1.1.0", orphan: false },
        { id: "installed:zed-verb", name: "Zed Verb", beta: false, installed: "1.2.0", orphan: true },
        { id: "installed:old-synth", name: "Old Synth", beta: false, installed: "1.0.0", orphan: true },
      ],
    ],
  ])("%s", (_, catalogue, manifest, expected) => {
    expect(summary(catalogue, manifest)).toEqual(expected);
  });
});

describe("lists and entry updates", () => {
  const library = mergeLibrary([product("foo"), product("bar")], [record("bar"), record("gone-synth")]);
  const slugs = (entries: { product: { slug: string } }[]) => entries.map(({ product }) => product.slug);

  it("shows installed orphans in My Plugins but never in Browse", () => {
    expect(slugs(myPluginsList(library))).toEqual(["foo", "bar", "gone-synth"]);
    expect(slugs(browseList(library))).toEqual(["foo", "bar"]);
  });

  it("drops an uninstalled orphan from My Plugins, keeps an uninstalled catalogue entry", () => {
    const after = withoutInstalled(withoutInstalled(library, "gone-synth"), "bar");
    expect(slugs(myPluginsList(after))).toEqual(["foo", "bar"]);
    expect(after.map(({ installed }) => installed)).toEqual([undefined, undefined, undefined]);
  });

  it("gives a new record to every entry of its slug only", () => {
    const after = withInstalled(library, "foo", record("foo", "3.0.0"));
    expect(after.map(({ installed }) => installed?.version)).toEqual(["3.0.0", "1.0.0", "1.0.0"]);
  });
});

describe("pendingList", () => {
  const mac = (version?: string) => ({ macos_arm64: version === undefined ? {} : { version } });

  it.each([
    ["not installed", product("p", mac("1.0.0")), undefined, true],
    ["installed version unknown", product("p", mac("1.0.0")), record("p", "unknown"), true],
    ["installed with an empty version", product("p", mac("1.0.0")), record("p", ""), true],
    ["an older version installed", product("p", mac("1.10.0")), record("p", "1.9.9"), true],
    ["the release installed", product("p", mac("1.0.0")), record("p", "1.0"), false],
    ["a newer version installed", product("p", mac("1.9.0")), record("p", "2.0.0"), false],
    ["a release without a version", product("p", mac()), undefined, false],
    ["a release with an empty version", product("p", mac("")), undefined, false],
    ["no release for the platform key", product("p", { windows_x64: { version: "1.0.0" } }), undefined, false],
    ["no platforms at all", { ...product("p"), platforms: undefined as never }, record("p", "unknown"), false],
  ])("%s: pending %s", (_, catalogueProduct, installed, pending) => {
    const library = mergeLibrary([catalogueProduct], installed ? [installed] : []);
    expect(pendingList(library, "macos-arm64")).toHaveLength(pending ? 1 : 0);
  });

  it("reads the release of the current platform and never takes an orphan", () => {
    const library = mergeLibrary([product("p", { windows_x64: { version: "1.0.0" } })], [record("gone", "unknown")]);
    expect(pendingList(library, "windows-x64").map(({ product }) => product.slug)).toEqual(["p"]);
  });
});
