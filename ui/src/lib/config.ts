// The page's two build-time settings (see ui/.env). Paths are appended directly,
// so neither keeps a trailing "/".
const withoutTrailingSlash = (base: string) => base.replace(/\/+$/, "");

/** Scheme and host of the vendor's account and download service. */
export const VENDOR_API_BASE = withoutTrailingSlash(import.meta.env.VITE_VENDOR_API_BASE);

/** Scheme and host of the vendor's public website. */
export const VENDOR_WEBSITE_BASE = withoutTrailingSlash(import.meta.env.VITE_VENDOR_WEBSITE_BASE);
