// The demo catalogue and its packages. Each platform release gets a real ZIP
// archive built at start: the plug-in's ".vst3" bundle, on macOS also its
// ".component" bundle, and a read-me beside them.
import { createHash } from "node:crypto";
import { buildZip } from "./zip.mjs";

/**
 * releases: platform string -> version, or { version, betaOnly } for a beta build.
 * The mix is deliberate: vox-leveler is newer (1.10.0) than a typical 1.9.x
 * install, grain-cloud-beta is a beta-only product, and tape-echo has no macOS
 * release at all.
 */
export const PRODUCTS = [
  { productId: "prod_drift_delay", slug: "drift-delay", name: "Drift Delay", releases: { "macos-arm64": "1.4.2", "windows-x64": "1.4.2" } },
  { productId: "prod_halo_verb", slug: "halo-verb", name: "Halo Verb", releases: { "macos-arm64": "2.1.0", "windows-x64": "2.0.5" } },
  { productId: "prod_vox_leveler", slug: "vox-leveler", name: "Vox Leveler", releases: { "macos-arm64": "1.10.0" } },
  {
    productId: "prod_grain_cloud_beta",
    slug: "grain-cloud-beta",
    name: "Grain Cloud",
    betaOnly: true,
    releases: { "macos-arm64": { version: "0.9.0", betaOnly: true } },
  },
  { productId: "prod_tape_echo", slug: "tape-echo", name: "Tape Echo", releases: { "windows-x64": "1.0.3" } },
];

export const platformKey = (platform) => platform.replaceAll("-", "_");

const releaseOf = (value) => (typeof value === "string" ? { version: value } : value);

/** The file name a platform release's package is served under. */
export const packageFile = (product, platform, version) => `${product.slug}-${version}-${platform}.zip`;

/** The catalogue answer's product: releases keyed by platform key, each with the size of its package. */
export function catalogueEntry(product, packages) {
  const platforms = {};
  for (const [platform, value] of Object.entries(product.releases)) {
    const release = releaseOf(value);
    const { bytes } = packages.get(packageFile(product, platform, release.version));
    platforms[platformKey(platform)] = { ...release, sizeBytes: bytes.length };
  }
  return { productId: product.productId, slug: product.slug, name: product.name, betaOnly: product.betaOnly ?? false, platforms };
}

// Deterministic filler so the binaries have some weight and downloads take several chunks.
function fillerBytes(seed, size) {
  const bytes = Buffer.alloc(size);
  let block = createHash("sha256").update(seed).digest();
  for (let at = 0; at < size; at += block.length) {
    block.copy(bytes, at);
    block = createHash("sha256").update(block).digest();
  }
  return bytes;
}

function infoPlist(identifier, name, version) {
  return `<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key><string>${identifier}</string>
  <key>CFBundleName</key><string>${name}</string>
  <key>CFBundleShortVersionString</key><string>${version}</string>
</dict>
</plist>
`;
}

function bundleEntries(bundle, product, version, binaryFolder) {
  const kind = bundle.split(".").pop();
  return [
    { name: `${bundle}/` },
    { name: `${bundle}/Contents/` },
    { name: `${bundle}/Contents/Info.plist`, data: infoPlist(`com.tarnvaleaudio.${product.slug}.${kind}`, product.name, version) },
    { name: `${bundle}/Contents/${binaryFolder}/` },
    {
      name: `${bundle}/Contents/${binaryFolder}/${product.name}`,
      data: fillerBytes(`${product.slug} ${version} ${kind}`, 64 * 1024),
      mode: 0o755,
    },
  ];
}

/** The ZIP package of one platform release. */
export function buildPackage(product, platform, version) {
  const macos = platform.startsWith("macos");
  const entries = [
    { name: "Read Me.txt", data: `${product.name} ${version} for ${platform}: Tarnvale Audio demo package.\n` },
    ...bundleEntries(`${product.name}.vst3`, product, version, macos ? "MacOS" : "x86_64-win"),
  ];
  if (macos) entries.push(...bundleEntries(`${product.name}.component`, product, version, "MacOS"));
  return buildZip(entries);
}

/** Adds the package of each of the product's releases that `packages` (keyed by file name) lacks. */
export function addPackages(packages, product) {
  for (const [platform, release] of Object.entries(product.releases)) {
    const { version } = releaseOf(release);
    const file = packageFile(product, platform, version);
    if (packages.has(file)) continue;
    const bytes = buildPackage(product, platform, version);
    packages.set(file, { product, platform, version, bytes, sha256: createHash("sha256").update(bytes).digest("hex") });
  }
}

/** Every release's package, keyed by its file name. */
export function buildPackages() {
  const packages = new Map();
  for (const product of PRODUCTS) addPackages(packages, product);
  return packages;
}

/** The product with every release at `version` instead (a beta build stays one). */
export function atVersion(product, version) {
  const releases = Object.fromEntries(
    Object.entries(product.releases).map(([platform, release]) => [platform, { ...releaseOf(release), version }]),
  );
  return { ...product, releases };
}
