// The page's client of the vendor's web service. Paths are appended to the API
// base; every request the page makes to the service goes through here.
import { VENDOR_API_BASE } from "./config";

export function vendorFetch(path: string, options: RequestInit = {}): Promise<Response> {
  return fetch(`${VENDOR_API_BASE}${path}`, options);
}

/** A field of a JSON object when it is a non-empty string. */
export function textField(body: unknown, key: string): string | undefined {
  const value = typeof body === "object" && body !== null ? (body as Record<string, unknown>)[key] : undefined;
  return typeof value === "string" && value !== "" ? value : undefined;
}

/** A non-2xx answer. Its message is the text to show: the service's own error text, else the status. */
export class VendorRefusal extends Error {
  constructor(
    readonly status: number,
    /** The answer's JSON; undefined when its body is not JSON. */
    readonly body: unknown,
  ) {
    super(textField(body, "error") ?? `Server returned ${status}`);
  }

  /** The service's own error text, when it sent one. */
  get serviceText(): string | undefined {
    return textField(this.body, "error");
  }
}

/**
 * The answer's JSON, or undefined when its body is not JSON. A refusal rejects
 * with a VendorRefusal.
 */
export async function readAnswer(response: Response): Promise<unknown> {
  const body: unknown = await response.json().catch(() => undefined);
  if (!response.ok) throw new VendorRefusal(response.status, body);
  return body;
}

/** The options of a POST with a JSON body. */
export function jsonPost(body: unknown): RequestInit {
  return { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) };
}

/**
 * POSTs a JSON body without tokens and reads the answer as `readAnswer` does.
 * No connection rejects with fetch's own error.
 */
export async function postJson(path: string, body: unknown): Promise<unknown> {
  return readAnswer(await vendorFetch(path, jsonPost(body)));
}
