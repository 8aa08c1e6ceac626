// Requests to the vendor's web service. Paths are appended to the API base.
import { VENDOR_API_BASE } from "./config";

export function vendorFetch(path: string, options: RequestInit = {}): Promise<Response> {
  return fetch(`${VENDOR_API_BASE}${path}`, options);
}

/** POSTs a JSON body, with any extra headers. */
export function postJson(path: string, body: unknown, headers: Record<string, string> = {}): Promise<Response> {
  return vendorFetch(path, {
    method: "POST",
    headers: { "Content-Type": "application/json", ...headers },
    body: JSON.stringify(body),
  });
}
