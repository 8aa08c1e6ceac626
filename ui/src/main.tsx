import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import Page from "./Page";

// The built page carries its first screen already drawn, inert (see
// vite.config.ts), and fetches this script once that screen is on show
// (index.html). React draws the same afresh in one go, before the window
// paints again, and that copy takes input.
const container = document.getElementById("root")!;
container.removeAttribute("inert");
flushSync(() => createRoot(container).render(<Page />));
