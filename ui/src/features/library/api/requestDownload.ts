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
}

/**
 * Where to download a product from, and its checksum. A stale token is
 * refreshed once and the request sent again; a refusal rejects with a
 * VendorRefusal carrying the service's text.
 */
export async function requestDownload(request: DownloadRequest, session: TokenSession): Promise<Download> {
  const response = await session.authorizedFetch("/api/downloads/request", jsonPost(request));
  const answer = await readAnswer(response);
  const url = textField(answer, "url");
  const sha256 = textField(answer, "sha256");
  if (!url || !sha256) throw new Error(MISSING_DOWNLOAD);
  return { url, sha256, version: textField(answer, "version") };
}
