import { describe, expect, it, vi } from "vitest";
import type { VerifyReport } from "../../../lib/commandTable";
import { deferred } from "../../../test/deferred";
import { mockBridge } from "../../../test/fakeBridge";
import { record } from "../../../test/library";
import { VerifyAllStore } from "./verifyAll";

const report = (status: VerifyReport["status"]): VerifyReport => ({ status, bundles: [] });

/** A store whose plug-in slugs drop a trailing "-beta", as the page's slug rule does. */
function verifyAllStore() {
  const showError = vi.fn();
  const store = new VerifyAllStore({ pluginSlugOf: (slug) => slug.replace(/-beta$/, ""), showError });
  return { store, showError };
}

describe("Verify All", () => {
  it.each([
    ["one intact plug-in", { "drift-delay": "ok" }, "1 plug-in checked: 1 intact"],
    ["all intact", { "drift-delay": "ok", "halo-verb": "ok" }, "2 plug-ins checked: 2 intact"],
    [
      "one of each kind, the kinds listed in a fixed order",
      { "vox-leveler": "failed", "halo-verb": "unknown", "tape-echo": "missing", "drift-delay": "modified", a: "ok" },
      "5 plug-ins checked: 1 intact, 1 with changed files, 1 with missing files, 1 without a file record, 1 could not be checked",
    ],
    [
      "counts of several",
      { a: "modified", b: "ok", c: "modified", d: "failed", e: "failed" },
      "5 plug-ins checked: 1 intact, 2 with changed files, 2 could not be checked",
    ],
    ["nothing installed", {}, "No plug-ins are installed."],
  ] as const)("sums up %s", async (_, outcomes: Record<string, VerifyReport["status"] | "failed">, summary) => {
    const bridge = mockBridge({
      get_installed_manifest: Object.keys(outcomes).map((slug) => record(slug)),
      verify_installed_plugin: ({ pluginSlug }: { pluginSlug: string }) => {
        const outcome = outcomes[pluginSlug];
        if (outcome === "failed") throw `cannot read the receipt of '${pluginSlug}': Permission denied (os error 13)`;
        return report(outcome);
      },
    });
    const { store, showError } = verifyAllStore();

    await store.run();

    expect(store.getState()).toEqual({ running: false, done: Object.keys(outcomes).length ? 1 : 0, summary });
    expect(bridge.callsOf("verify_installed_plugin").map(({ pluginSlug, deep }) => [pluginSlug, deep])).toEqual(
      Object.keys(outcomes).map((slug) => [slug, true]),
    );
    expect(showError).not.toHaveBeenCalled();
  });

  it("checks one plug-in after another, once per plug-in however many builds it has installed", async () => {
    const answers = [deferred<VerifyReport>(), deferred<VerifyReport>()];
    const bridge = mockBridge({
      get_installed_manifest: [record("grain-cloud-beta"), record("halo-verb"), record("grain-cloud")],
      verify_installed_plugin: () => answers[bridge.callsOf("verify_installed_plugin").length - 1].promise,
    });
    const { store } = verifyAllStore();

    const run = store.run();
    await vi.waitFor(() => expect(bridge.callsOf("verify_installed_plugin")).toHaveLength(1));
    // A second press while running starts nothing.
    await store.run();
    expect(bridge.callsOf("get_installed_manifest")).toHaveLength(1);
    expect(bridge.callsOf("verify_installed_plugin")).toHaveLength(1);

    answers[0].resolve(report("ok"));
    await vi.waitFor(() => expect(bridge.callsOf("verify_installed_plugin")).toHaveLength(2));
    answers[1].resolve(report("modified"));
    await run;

    expect(bridge.callsOf("verify_installed_plugin").map(({ pluginSlug }) => pluginSlug)).toEqual([
      "grain-cloud",
      "halo-verb",
    ]);
    expect(store.getState().summary).toBe("2 plug-ins checked: 1 intact, 1 with changed files");
  });

  it("says so when the installed plug-ins cannot be read, and keeps the last summary", async () => {
    let manifest: () => unknown = () => [record("halo-verb")];
    mockBridge({ get_installed_manifest: () => manifest(), verify_installed_plugin: report("ok") });
    const { store, showError } = verifyAllStore();
    await store.run();

    manifest = () => {
      throw "installed.json: unexpected end of input at line 1, column 12";
    };
    await store.run();

    expect(showError).toHaveBeenCalledWith(
      "Could not read the installed plug-ins: installed.json: unexpected end of input at line 1, column 12",
    );
    expect(store.getState()).toMatchObject({ running: false, summary: "1 plug-in checked: 1 intact" });
  });
});
