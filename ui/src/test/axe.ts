// Runs axe-core over what a test rendered and fails with every violation found.
// jsdom lays nothing out, so colour contrast is left to the end-to-end suite,
// which runs the same checks in the real window.
import axe from "axe-core";
import { expect } from "vitest";

export async function expectNoAxeViolations(container: Element = document.body) {
  const { violations } = await axe.run(container, { rules: { "color-contrast": { enabled: false } } });
  const found = violations.flatMap(({ id, help, nodes }) =>
    nodes.map((node) => `${id} (${help}): ${node.target.join(" ")}`),
  );
  expect(found).toEqual([]);
}
