/**
 * A path as the user reads it: a leading "/Users/{name}" becomes "~", so
 * "/Users/ana/Library/Audio" shows as "~/Library/Audio".
 */
export function displayPath(path: string): string {
  return path.replace(/^\/Users\/[^/]+(?=\/|$)/, "~");
}
