/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_VENDOR_API_BASE: string;
  readonly VITE_VENDOR_WEBSITE_BASE: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
