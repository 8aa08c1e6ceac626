/** Platform strings of macOS ("macos-arm64"): where Audio Units exist beside VST3. */
export function isMacPlatform(platform: string): boolean {
  return platform.startsWith("macos");
}
