/**
 * The text to show for a failure: an Error's message, a string (a native
 * command's error) unchanged, anything else as its JSON text.
 */
export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  return JSON.stringify(error) ?? String(error);
}
