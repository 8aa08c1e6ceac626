// The library rules against the table of cases the native side's tests run too
// (tests/shared/library_rules.json).
import { describe, expect, it } from "vitest";
import type { InstalledPluginRecord } from "../../../lib/commandTable";
import { sharedCases } from "../../../test/sharedCases";
import {
  browseList,
  compareVersions,
  myPluginsList,
  mergeLibrary,
  nameFromSlug,
  pendingList,
  platformKey,
  type CatalogueProduct,
  type LibraryEntry,
} from "./library";

interface LibraryCase {
  name: string;
  platform: string;
  catalogue: CatalogueProduct[];
  manifest: { plugin_slug: string; version: string; beta_only?: boolean }[];
  library: unknown[];
  myPlugins: string[];
  browse: string[];
  pending: string[];
}

const rules = sharedCases<{
  compareVersions: { a: string; b: string; result: number }[];
  nameFromSlug: { slug: string; name: string }[];
  libraries: LibraryCase[];
}>("library_rules.json");

const slugs = (entries: LibraryEntry[]) => entries.map((entry) => entry.product.slug);

describe("the shared library rules", () => {
  it.each(rules.compareVersions)("compares $a with $b", ({ a, b, result }) => {
    expect(compareVersions(a, b)).toBe(result);
  });

  it.each(rules.nameFromSlug)("names $slug", ({ slug, name }) => {
    expect(nameFromSlug(slug)).toBe(name);
  });

  it.each(rules.libraries)("$name", (c) => {
    const manifest: InstalledPluginRecord[] = c.manifest.map((record) => ({
      ...record,
      installed_at: "",
      install_paths: [],
      package_path: "",
      beta_only: record.beta_only === true,
    }));
    const library = mergeLibrary(c.catalogue, manifest);
    const key = platformKey(c.platform);
    expect(
      library.map((entry) => ({
        productId: entry.product.productId,
        slug: entry.product.slug,
        name: entry.product.name,
        betaOnly: entry.product.betaOnly === true,
        orphan: entry.orphan === true,
        installedVersion: entry.installed?.version ?? null,
        availableVersion: entry.product.platforms[key]?.version ?? null,
      })),
    ).toEqual(c.library);
    expect(slugs(myPluginsList(library))).toEqual(c.myPlugins);
    expect(slugs(browseList(library))).toEqual(c.browse);
    expect(slugs(pendingList(library, c.platform))).toEqual(c.pending);
  });
});
