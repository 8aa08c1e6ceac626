import { openUrl } from "./bridge";

/**
 * Opens a URL in the user's default browser through the window shell; when the
 * shell refuses, in a new webview window; failing that, nothing happens.
 */
export async function openExternal(url: string): Promise<void> {
  try {
    await openUrl(url);
  } catch {
    try {
      window.open(url, "_blank");
    } catch {
      // Nowhere left to open it.
    }
  }
}
