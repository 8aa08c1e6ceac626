// Keeps the page's folders apart: a feature (src/features/<name>) imports only
// itself, src/lib and src/components (and the test helpers, for its tests);
// src/lib and src/components import no feature and nothing of src/app. Only
// src/app puts features together.
import { dirname, relative, resolve, sep } from "node:path";

/** Where a file sits: "features/<name>", or the first folder under src ("app", "lib", ...). */
function placeOf(root, file) {
  const [top, name] = relative(root, file).split(sep);
  return top === "features" ? `features/${name}` : top;
}

const mayImport = {
  feature: (from, to) => to === from || ["lib", "components", "test"].includes(to),
  lib: (_, to) => ["lib", "test"].includes(to),
  components: (_, to) => ["components", "lib", "test"].includes(to),
};

function ruleFor(from) {
  if (from.startsWith("features/")) return mayImport.feature;
  return mayImport[from];
}

export default {
  meta: {
    type: "problem",
    docs: { description: "Features import only themselves, lib and components; only app composes features." },
    schema: [
      { type: "object", properties: { root: { type: "string" } }, required: ["root"], additionalProperties: false },
    ],
    messages: {
      crossing:
        "{{from}} may not import from {{to}}: share code through lib or components, and compose features in app.",
    },
  },
  create(context) {
    const { root } = context.options[0];
    const from = placeOf(root, context.filename);
    const allowed = ruleFor(from);
    if (!allowed) return {};

    function check(node) {
      const specifier = node.source?.value;
      // Packages are not folders of the page; only relative paths can cross a boundary.
      if (typeof specifier !== "string" || !specifier.startsWith(".")) return;
      const to = placeOf(root, resolve(dirname(context.filename), specifier));
      if (!allowed(from, to)) context.report({ node: node.source, messageId: "crossing", data: { from, to } });
    }
    return {
      ImportDeclaration: check,
      ExportNamedDeclaration: check,
      ExportAllDeclaration: check,
      ImportExpression: check,
    };
  },
};
