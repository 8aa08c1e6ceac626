import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";
import featureBoundaries from "./eslint-rules/featureBoundaries.js";

export default defineConfig([
  {
    files: ["**/*.{js,ts,tsx}"],
    extends: [js.configs.recommended, tseslint.configs.recommended],
    rules: {
      // A leading underscore marks a parameter that is there for its position only.
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_" }],
    },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    extends: [reactHooks.configs.flat.recommended],
    languageOptions: { globals: globals.browser },
    plugins: { page: { rules: { "feature-boundaries": featureBoundaries } } },
    rules: {
      "page/feature-boundaries": ["error", { root: `${import.meta.dirname}/src` }],
      // No barrel files: a module is imported from the file that defines it.
      "no-restricted-syntax": [
        "error",
        { selector: "ExportAllDeclaration", message: "Import from the defining module instead of re-exporting." },
        {
          selector: "ExportNamedDeclaration[source]",
          message: "Import from the defining module instead of re-exporting.",
        },
      ],
    },
  },
  {
    files: ["*.{js,ts}", "eslint-rules/**"],
    languageOptions: { globals: globals.node },
  },
]);
