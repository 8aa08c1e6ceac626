import type { TokenSession } from "../../../lib/session";
import { jsonPost, readAnswer, textField } from "../../../lib/vendor";

export const MISSING_DOWNLOAD = "Missing download URL or checksum";

export interface DownloadRequest {
  productId: string;
  platform: string;
  betaOnly: boolean;
}

export interface Download {
  url: string;
  sha256: string;
  version?: string;
  /** The maker's signed statement of this release, when the service sends one. */
  release?: SignedRelease;
}

/** A release statement's bytes and the maker's signature over them, both base64, as the service sent them. */
export interface SignedRelease {
  statement: string;
  signature: string;
}

/**
 * Where to download a product from, its checksum and, when the service signs
 * its answers, the release's signed statement. A stale token is
 * refreshed once and the request sent again; a refusal rejects with a
 * VendorRefusal carrying the service's text.
 */
export async function requestDownload(request: DownloadRequest, session: TokenSession): Promise<Download> {
  const response = await session.authorizedFetch("/api/downloads/request", jsonPost(request));
  const answer = await readAnswer(response);
  const url = textField(answer, "url");
  const sha256 = textField(answer, "sha256");
  if (!url || !sha256) throw new Error(MISSING_DOWNLOAD);
  const download: Download = { url, sha256, version: textField(answer, "version") };
  const statement = textField(answer, "statement");
  // A statement without its signature is passed on all the same: the native side names what is missing.
  if (statement) download.release = { statement, signature: textField(answer, "signature") ?? "" };
  return download;
}
