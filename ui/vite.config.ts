import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";

// The platform string is defined once, in the top-level CMakeLists.txt; the
// page takes it from there.
const cmakeLists = resolve(import.meta.dirname, "../CMakeLists.txt");

function fromCMakeLists(what: string, pattern: RegExp): string {
  const value = readFileSync(cmakeLists, "utf8").match(pattern)?.[1];
  if (!value) throw new Error(`${cmakeLists}: no ${what} (expected a line matching ${pattern})`);
  return value;
}

const managerPlatform = fromCMakeLists("platform string", /^set\(TA_PLATFORM\s+"([^"]+)"\)/m);

export default defineConfig({
  root: import.meta.dirname,
  base: "/",
  plugins: [react(), tailwindcss()],
  define: {
    __MANAGER_PLATFORM__: JSON.stringify(managerPlatform),
  },
  build: {
    // The native build embeds ../dist into the executable.
    outDir: "../dist",
    emptyOutDir: true,
  },
  server: {
    // The development build of the native shell loads the page from this port.
    port: 1420,
    strictPort: true,
  },
  test: {
    environment: "jsdom",
    setupFiles: ["src/test/setup.ts"],
  },
});
