import { postJson, textField } from "../../../lib/vendor";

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
 * Where to download a product from, and its checksum. Sent with the token as
 * it is: a stale one is refused like any other request, with no refresh.
 */
export async function requestDownload(request: DownloadRequest, accessToken: string): Promise<Download> {
  const answer = await postJson("/api/downloads/request", request, accessToken);
  const url = textField(answer, "url");
  const sha256 = textField(answer, "sha256");
  if (!url || !sha256) throw new Error(MISSING_DOWNLOAD);
  return { url, sha256, version: textField(answer, "version") };
}
