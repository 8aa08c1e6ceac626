// The user's plug-in library: the vendor's catalogue merged with the installed
// manifest, and the rules that read it. Pure functions; the store holds the state.
import type { InstalledPluginRecord } from "../../../lib/commandTable";

/** A product's newest build for one platform. */
export interface PlatformRelease {
  version?: string;
  /** A beta build, drawn with the beta look. */
  betaOnly?: boolean;
  /** The package's size in bytes; absent when the vendor does not say. */
  sizeBytes?: number;
}

/** One product of the vendor's catalogue. */
export interface CatalogueProduct {
  productId: string;
  /** Equals the `plugin_slug` of its installed record; a "-beta" ending names a beta build. */
  slug: string;
  name: string;
  betaOnly?: boolean;
  /** Keyed by platform key (see `platformKey`). */
  platforms: Record<string, PlatformRelease>;
}

export interface LibraryEntry {
  product: CatalogueProduct;
  installed?: InstalledPluginRecord;
  /** Installed, but no longer (or never) in the catalogue. */
  orphan?: true;
}

const BETA_SUFFIX = "-beta";

/** The slug without one trailing "-beta". */
export function baseSlug(slug: string): string {
  return slug.endsWith(BETA_SUFFIX) ? slug.slice(0, -BETA_SUFFIX.length) : slug;
}

/** "delay-lab-beta" gives "Delay Lab". */
export function nameFromSlug(slug: string): string {
  return baseSlug(slug)
    .split("-")
    .filter((piece) => piece !== "")
    .map((piece) => piece.charAt(0).toUpperCase() + piece.slice(1))
    .join(" ");
}

/** The key of a product's `platforms` for a platform string: "macos-arm64" gives "macos_arm64". */
export function platformKey(platform: string): string {
  return platform.replaceAll("-", "_");
}

/**
 * 1 when version a is newer than b, -1 when older, 0 when equal. Compares the
 * first three dot-separated numbers; anything that is not a number counts as 0,
 * so "unknown" equals 0.0.0 and 1.2 equals 1.2.0.
 */
export function compareVersions(a: string, b: string): number {
  const pieces = (version: string) =>
    version.split(".").map((piece) => {
      const number = Number(piece);
      return Number.isFinite(number) ? number : 0;
    });
  const left = pieces(a);
  const right = pieces(b);
  for (let i = 0; i < 3; i++) {
    const difference = (left[i] ?? 0) - (right[i] ?? 0);
    if (difference !== 0) return difference > 0 ? 1 : -1;
  }
  return 0;
}

function orphanEntry(record: InstalledPluginRecord): LibraryEntry {
  const slug = record.plugin_slug;
  const beta = record.beta_only === true || slug.endsWith(BETA_SUFFIX);
  return {
    product: {
      productId: `installed:${slug}`,
      slug,
      name: beta ? `${nameFromSlug(slug)} (Beta)` : nameFromSlug(slug),
      betaOnly: beta,
      platforms: {},
    },
    installed: record,
    orphan: true,
  };
}

/**
 * One entry per catalogue product in catalogue order, each with the installed
 * record of its slug, then one orphan entry per installed slug the catalogue
 * does not list, in manifest order. When records share a slug the later wins.
 */
export function mergeLibrary(catalogue: CatalogueProduct[], manifest: InstalledPluginRecord[]): LibraryEntry[] {
  const records = new Map(manifest.map((record) => [record.plugin_slug, record]));
  const entries: LibraryEntry[] = catalogue.map((product) => ({ product, installed: records.get(product.slug) }));
  for (const product of catalogue) records.delete(product.slug);
  // What is left in the map are the orphans, in the order their slugs first appeared.
  return entries.concat([...records.values()].map(orphanEntry));
}

/** Every catalogue entry, and every orphan while it is still installed. */
export function myPluginsList(library: LibraryEntry[]): LibraryEntry[] {
  return library.filter((entry) => !entry.orphan || entry.installed);
}

/** Every catalogue entry. */
export function browseList(library: LibraryEntry[]): LibraryEntry[] {
  return library.filter((entry) => !entry.orphan);
}

/**
 * What "Install All" would install: My Plugins entries with a newer (or any)
 * release for the platform, beta builds as well. `tarnvale install --all`
 * takes the same list (src/account/library.hpp, pending_list).
 */
export function pendingList(library: LibraryEntry[], platform: string): LibraryEntry[] {
  const key = platformKey(platform);
  return myPluginsList(library).filter((entry) => {
    const release = entry.product.platforms?.[key]?.version;
    if (!release) return false;
    const installed = entry.installed?.version;
    return !installed || compareVersions(release, installed) === 1;
  });
}

/** Every entry of the slug gets the new installed record. */
export function withInstalled(library: LibraryEntry[], slug: string, record: InstalledPluginRecord): LibraryEntry[] {
  return library.map((entry) => (entry.product.slug === slug ? { ...entry, installed: record } : entry));
}

/** Every entry of the slug loses its installed record. */
export function withoutInstalled(library: LibraryEntry[], slug: string): LibraryEntry[] {
  return library.map((entry) => (entry.product.slug === slug ? { ...entry, installed: undefined } : entry));
}
