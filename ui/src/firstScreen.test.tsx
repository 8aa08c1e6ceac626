import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { renderFirstScreen } from "./firstScreen";
import Page from "./Page";
import { mockBridge } from "./test/fakeBridge";

/** HTML as the document would hold it, without comments (React's markers of a Suspense boundary). */
function parsed(html: string) {
  const holder = document.createElement("div");
  holder.innerHTML = html.replace(/<!--.*?-->/g, "");
  return holder;
}

describe("the first screen drawn when the page is built", () => {
  it("is the sign-in view, exactly as the page then draws it", () => {
    mockBridge();
    const built = parsed(renderFirstScreen());
    const { container } = render(<Page />);

    expect(built.querySelector("h1")).toHaveTextContent("Sign In");
    expect(built.isEqualNode(parsed(container.innerHTML))).toBe(true);
  });
});
