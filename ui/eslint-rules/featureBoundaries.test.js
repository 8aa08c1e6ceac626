import { RuleTester } from "eslint";
import { describe, it } from "vitest";
import featureBoundaries from "./featureBoundaries.js";

RuleTester.describe = describe;
RuleTester.it = it;

const root = "/page/src";
const options = [{ root }];
const file = (path) => `${root}/${path}`;
const crossing = (from, to) => ({ messageId: "crossing", data: { from, to } });

new RuleTester().run("feature-boundaries", featureBoundaries, {
  valid: [
    // A feature's own folders, lib, components, the test helpers and packages.
    {
      filename: file("features/library/components/PluginCard.tsx"),
      code: 'import { cardFacts } from "../model/cardFacts";',
    },
    {
      filename: file("features/library/components/PluginCard.tsx"),
      code: 'import Button from "../../../components/ui/Button";',
    },
    {
      filename: file("features/library/model/installChain.ts"),
      code: 'import { callCommand } from "../../../lib/commands";',
    },
    {
      filename: file("features/library/model/installChain.test.ts"),
      code: 'import { mockBridge } from "../../../test/fakeBridge";',
    },
    { filename: file("features/library/model/store.ts"), code: 'import { useState } from "react";' },
    // Only app puts features together.
    {
      filename: file("app/MainLayout.tsx"),
      code: 'import SettingsView from "../features/settings/components/SettingsView";',
    },
    { filename: file("components/ui/Banner.tsx"), code: 'import { errorMessage } from "../../lib/errors";' },
  ].map((test) => ({ ...test, options })),
  invalid: [
    {
      filename: file("features/library/components/PluginCard.tsx"),
      code: 'import SettingsView from "../../settings/components/SettingsView";',
      errors: [crossing("features/library", "features/settings")],
    },
    {
      filename: file("features/support/components/SupportView.tsx"),
      code: 'const app = import("../../../app/App");',
      errors: [crossing("features/support", "app")],
    },
    {
      filename: file("features/updates/index.ts"),
      code: 'export { default } from "../library/components/LibraryList";',
      errors: [crossing("features/updates", "features/library")],
    },
    {
      filename: file("lib/store.ts"),
      code: 'import { LibraryStore } from "../features/library/model/libraryStore";',
      errors: [crossing("lib", "features/library")],
    },
    {
      filename: file("components/ui/Button.tsx"),
      code: 'import MainLayout from "../../app/MainLayout";',
      errors: [crossing("components", "app")],
    },
  ].map((test) => ({ ...test, options })),
});
