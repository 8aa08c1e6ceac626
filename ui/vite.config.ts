import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { type Plugin, runnerImport } from "vite";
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

const define = { __MANAGER_PLATFORM__: JSON.stringify(managerPlatform) };

// The first screen, drawn into index.html when the page is built: the window
// shows it as soon as the HTML, the styles and the fonts are in, not after the
// script has run. It is inert, a picture only: the script draws it again, the
// same, as the one that takes input (src/main.tsx).
function prerenderFirstScreen(): Plugin {
  let pageSettings: Record<string, string> = {};
  return {
    name: "prerender-first-screen",
    apply: "build",
    configResolved(config) {
      // The page's build-time settings (ui/.env and the environment), as the page sees them.
      pageSettings = Object.fromEntries(
        Object.entries(config.env).map(([name, value]) => [`import.meta.env.${name}`, JSON.stringify(value)]),
      );
    },
    async transformIndexHtml(html) {
      const { module } = await runnerImport<typeof import("./src/firstScreen")>("/src/firstScreen.tsx", {
        root: import.meta.dirname,
        configFile: false,
        define: { ...define, ...pageSettings },
        plugins: [react()],
        logLevel: "warn",
      });
      const empty = '<div id="root"></div>';
      if (!html.includes(empty)) throw new Error(`index.html: no ${empty} to draw the first screen into`);
      return html.replace(empty, `<div id="root" inert>${module.renderFirstScreen()}</div>`);
    },
  };
}

export default defineConfig({
  root: import.meta.dirname,
  base: "/",
  plugins: [react(), tailwindcss(), prerenderFirstScreen()],
  define,
  build: {
    // The native build embeds ../dist into the executable.
    outDir: "../dist",
    emptyOutDir: true,
    // WebKit preloads modules itself.
    modulePreload: { polyfill: false },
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
