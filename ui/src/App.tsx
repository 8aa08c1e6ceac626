import { useEffect } from "react";
import BrandPanel from "./components/BrandPanel";
import { invoke } from "./lib/bridge";

export default function App() {
  useEffect(() => {
    // Logging must never disturb the page.
    invoke("frontend_log", { level: "info", message: "page loaded" }).catch(() => {});
  }, []);

  return (
    <div className="flex h-screen">
      <BrandPanel />
      <main className="flex flex-1 items-center justify-center">
        <p className="text-xs font-semibold tracking-[0.2em] text-ta-lo uppercase">Starting…</p>
      </main>
    </div>
  );
}
