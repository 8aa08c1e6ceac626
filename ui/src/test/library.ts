// A catalogue product and an installed record as the page tests build them.
import type { InstalledPluginRecord } from "../lib/commandTable";

/** The signed-in user's VST3 folder in these fixtures. */
export const vst3 = "/Users/ana/Library/Audio/Plug-Ins/VST3";

/** A product with a release for macos-arm64. */
export const product = (slug: string, name: string, version = "1.0.0") => ({
  productId: `prod_${slug}`,
  slug,
  name,
  platforms: { macos_arm64: { version } },
});

/** A record of the slug installed into the VST3 folder. */
export const record = (slug: string, version = "1.0.0"): InstalledPluginRecord => ({
  plugin_slug: slug,
  version,
  installed_at: "2025-06-01T10:00:00.000Z",
  install_paths: [`${vst3}/${slug}.vst3`],
  package_path: `/tmp/${slug}.zip`,
  beta_only: false,
});
