import { callCommand } from "./commands";

/**
 * Writes a page line to the webview console and to the manager's log file.
 * Never fails and never waits: logging must not disturb the page.
 */
export function pageLog(message: string, level: "info" | "warn" | "error" = "info"): void {
  console.log(`[flog:${level}] ${message}`);
  callCommand("frontend_log", { level, message }).catch(() => {});
}
