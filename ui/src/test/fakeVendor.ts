// A stand-in for the vendor web service behind fetch. Routes are keyed by
// "METHOD /path"; a request to anything else fails as an unreachable host does.
import { vi } from "vitest";
import { VENDOR_API_BASE } from "../lib/config";

export interface VendorRequest {
  method: string;
  path: string;
  headers: Headers;
  body: unknown;
}

type Route = (request: VendorRequest) => Response | Promise<Response>;

export const jsonResponse = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

export function mockVendor(routes: Record<string, Route>) {
  const requests: VendorRequest[] = [];
  const fetch = vi.fn(async (url: string, init: RequestInit = {}) => {
    const method = init.method ?? "GET";
    const path = url.startsWith(VENDOR_API_BASE) ? url.slice(VENDOR_API_BASE.length) : url;
    const request = {
      method,
      path,
      headers: new Headers(init.headers),
      body: typeof init.body === "string" ? JSON.parse(init.body) : undefined,
    };
    requests.push(request);
    const route = routes[`${method} ${path}`];
    if (!route) throw new TypeError("Load failed");
    return route(request);
  });
  vi.stubGlobal("fetch", fetch);
  return {
    requests,
    /** The requests made to one "METHOD /path". */
    requestsTo: (route: string) => requests.filter(({ method, path }) => `${method} ${path}` === route),
  };
}
