import { describe, expect, it } from "vitest";
import type { VerifyReport } from "../../../lib/commandTable";
import { deferred } from "../../../test/deferred";
import { mockBridge } from "../../../test/fakeBridge";
import { product, record } from "../../../test/library";
import { checksFor, InstalledChecks } from "./installedChecks";
import { type LibraryEntry, withInstalled } from "./library";

const report = (status: VerifyReport["status"]): VerifyReport => ({ status, bundles: [] });

const library = (): LibraryEntry[] => [
  { product: product("drift-delay", "Drift Delay"), installed: record("drift-delay") },
  { product: product("grain-cloud-beta", "Grain Cloud"), installed: record("grain-cloud-beta") },
  { product: product("halo-verb", "Halo Verb") },
];

const settled = () => new Promise((resolve) => setTimeout(resolve));

describe("InstalledChecks", () => {
  it("checks each new record once by its base slug and reads the kept previous versions with it", async () => {
    const bridge = mockBridge({
      verify_installed_plugin: ({ pluginSlug }: Record<string, unknown>) =>
        report(pluginSlug === "drift-delay" ? "missing" : "ok"),
      get_previous_versions: [{ pluginSlug: "grain-cloud", version: "0.8.0" }],
    });
    const checks = new InstalledChecks();
    const entries = library();

    checks.follow(entries);
    await settled();
    // The same records again (any other change of the library state) ask for nothing.
    checks.follow(entries);
    await settled();

    expect(bridge.callsOf("verify_installed_plugin")).toEqual([
      { pluginSlug: "drift-delay", deep: false },
      { pluginSlug: "grain-cloud", deep: false },
    ]);
    expect(bridge.callsOf("get_previous_versions")).toHaveLength(1);
    expect(checksFor(checks.getState(), "drift-delay")).toEqual({ files: "missing", previousVersion: undefined });
    expect(checksFor(checks.getState(), "grain-cloud-beta")).toEqual({ files: "ok", previousVersion: "0.8.0" });
  });

  it("after an install forgets what it found until the new check answers; a reload keeps it meanwhile", async () => {
    const answers = [deferred<VerifyReport>(), deferred<VerifyReport>(), deferred<VerifyReport>()];
    const bridge = mockBridge({
      verify_installed_plugin: () => answers[bridge.callsOf("verify_installed_plugin").length - 1].promise,
      get_previous_versions: [],
    });
    const checks = new InstalledChecks();
    const drift = [library()[0]];
    const files = () => checks.getState().files["drift-delay"];

    checks.follow(drift);
    answers[0].resolve(report("missing"));
    await settled();
    // A reload: a new record object of the same install.
    checks.follow([{ ...drift[0], installed: record("drift-delay") }]);
    await settled();
    expect(files()).toBe("missing");

    const reinstalled = { ...record("drift-delay"), installed_at: "2026-01-01T00:00:00.000Z" };
    checks.follow(withInstalled(drift, "drift-delay", reinstalled));
    expect(files()).toBeUndefined();
    // The reload's check answers after the install's was asked for: it is dropped.
    answers[1].resolve(report("missing"));
    await settled();
    expect(files()).toBeUndefined();
    answers[2].resolve(report("ok"));
    await settled();
    expect(files()).toBe("ok");
  });

  it("leaves a plug-in it could not check unknown, and keeps the previous versions it last read", async () => {
    let fail = false;
    mockBridge({
      verify_installed_plugin: () => {
        if (fail) throw "failed to read the receipt: Permission denied (os error 13)";
        return report("modified");
      },
      get_previous_versions: () => {
        if (fail) throw "failed to list previous versions";
        return [{ pluginSlug: "drift-delay", version: "1.3.0" }];
      },
    });
    const checks = new InstalledChecks();

    checks.follow(library());
    await settled();
    fail = true;
    checks.follow(library());
    await settled();

    expect(checks.getState()).toEqual({ files: {}, previous: [{ pluginSlug: "drift-delay", version: "1.3.0" }] });
  });
});
