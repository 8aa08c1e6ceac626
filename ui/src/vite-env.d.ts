/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_VENDOR_API_BASE: string;
  readonly VITE_VENDOR_WEBSITE_BASE: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}

/** The manager's platform string, from the top-level CMakeLists.txt (see vite.config.ts). */
declare const __MANAGER_PLATFORM__: string;
