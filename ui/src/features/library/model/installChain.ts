// One plug-in installed end to end: a download address from the vendor service,
// the native download, check and install, then the record in the installed manifest.
import { Channel } from "../../../lib/bridge";
import { callCommand } from "../../../lib/commands";
import {
  type DownloadProgress,
  INSTALL_CANCELLED,
  type InstalledPluginRecord,
  type InstallResult,
  type InstallStatus,
} from "../../../lib/commandTable";
import type { TokenSession } from "../../../lib/session";
import { requestDownload } from "../api/requestDownload";
import { baseSlug, type LibraryEntry } from "./library";

export interface InstallChainRequest {
  entry: LibraryEntry;
  /** The sign-in whose tokens authorise the download request. */
  session: TokenSession;
  /** The platform string, e.g. "macos-arm64". */
  platform: string;
  onStatus(status: string): void;
  /** Called with every progress message's `percent`, in order; null while the size is unknown. */
  onPercent(percent: number | null): void;
  /** Called with every progress message whole, after `onPercent`. */
  onTransfer?(message: DownloadProgress): void;
  /** Called with each phase the native install reports; without it, none is asked for. */
  onPhase?(status: InstallStatus): void;
  /** Once aborted, the chain starts no native install and rejects with INSTALL_CANCELLED. */
  signal?: AbortSignal;
  /**
   * The older version the user chose to install over the installed one. The
   * downgrade is allowed for that version only: another one the service
   * answers with is refused again, to be asked about afresh.
   */
  downgradeTo?: string;
}

/**
 * Installs the entry's product and records it. Resolves with the record written;
 * rejects with the service's refusal (an Error) or a native error string. A
 * failed manifest write rejects too, although the bundles are then in place.
 */
export async function runInstallChain(request: InstallChainRequest) {
  const { entry, session, platform, onStatus, onPercent, onTransfer, onPhase, signal, downgradeTo } = request;
  const { product } = entry;
  const betaOnly = product.betaOnly === true;

  onStatus("Requesting download URL…");
  const download = await requestDownload({ productId: product.productId, platform, betaOnly }, session);

  // Cancelled while the vendor answered: the native side has nothing to stop yet.
  if (signal?.aborted) throw INSTALL_CANCELLED;
  onStatus("Downloading…");
  // A beta build shares its package name and download folder with the release.
  const slug = baseSlug(product.slug);
  const result = await callCommand("download_and_install_plugin", {
    url: download.url,
    expectedSha256: download.sha256,
    filename: packageFileName(product.slug, download.version, platform),
    pluginSlug: slug,
    // Written into the receipt, which later checks of the installed files compare against.
    version: download.version ?? null,
    onProgress: new Channel<DownloadProgress>((message) => {
      onPercent(message.percent);
      onTransfer?.(message);
    }),
    ...(onPhase && { onStatus: new Channel<InstallStatus>(onPhase) }),
    // Checked by the native side against the maker's keys before anything is downloaded.
    ...(download.release && {
      releaseStatement: download.release.statement,
      releaseSignature: download.release.signature,
    }),
    ...(downgradeTo !== undefined && download.version === downgradeTo && { allowDowngrade: true }),
  });

  const record = installedRecord({ slug: product.slug, version: download.version, betaOnly }, result);
  await callCommand("upsert_installed_plugin", { entry: record });
  return record;
}

/** The name a build is downloaded under: "{base slug}-{version, or latest}-{platform}.zip". */
export function packageFileName(slug: string, version: string | undefined, platform: string): string {
  return `${baseSlug(slug)}-${version ?? "latest"}-${platform}.zip`;
}

/** What the manifest records of a placed build; one whose download named no version is "unknown". */
export function installedRecord(
  build: { slug: string; version: string | undefined; betaOnly: boolean },
  result: InstallResult,
  installedAt = new Date().toISOString(),
): InstalledPluginRecord {
  return {
    plugin_slug: build.slug,
    version: build.version ?? "unknown",
    installed_at: installedAt,
    install_paths: result.installed_paths,
    package_path: result.downloaded_path,
    beta_only: build.betaOnly,
  };
}
