import { renderToString } from "react-dom/server";
import Page from "./Page";

/** The page's first screen as HTML, drawn into index.html when the page is built. */
export function renderFirstScreen() {
  return renderToString(<Page />);
}
