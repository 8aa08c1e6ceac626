import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { VerifyProgress, VerifyReport } from "../../../lib/commandTable";
import { deferred } from "../../../test/deferred";
import { mockBridge } from "../../../test/fakeBridge";
import { record } from "../../../test/library";
import { VerifyAllStore } from "../model/verifyAll";
import VerifyAllPanel from "./VerifyAllPanel";

const nextFrame = () => act(() => new Promise(requestAnimationFrame));
const progress = (bytesDone: number, bytesTotal: number, filesDone = 0, filesTotal = 0): VerifyProgress => ({
  filesDone,
  filesTotal,
  bytesDone,
  bytesTotal,
});

describe("VerifyAllPanel", () => {
  it("shows one bar for the whole run, the plug-in's place and its bytes combined, then the summary", async () => {
    const answers = [deferred<VerifyReport>(), deferred<VerifyReport>()];
    const bridge = mockBridge({
      get_installed_manifest: [record("drift-delay"), record("halo-verb")],
      verify_installed_plugin: () => answers[bridge.callsOf("verify_installed_plugin").length - 1].promise,
    });
    render(<VerifyAllPanel verifyAll={new VerifyAllStore({ pluginSlugOf: (slug) => slug, showError: vi.fn() })} />);
    const bar = () => screen.getByRole("progressbar", { name: "Verify All progress" });
    const sendProgress = async (call: number, message: VerifyProgress) => {
      act(() => bridge.send(bridge.callsOf("verify_installed_plugin")[call].onProgress, message));
      await nextFrame();
    };

    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Verify All" })));
    expect(screen.getByRole("button", { name: "Verifying…" })).toBeDisabled();
    expect(screen.getByRole("status")).toHaveTextContent("Checking installed plug-ins…");
    expect(bar()).toHaveAttribute("aria-valuenow", "0");

    // Half of the first plug-in's bytes: a quarter of the run.
    await sendProgress(0, progress(500, 1000, 1, 4));
    expect(bar()).toHaveAttribute("aria-valuenow", "25");

    await act(async () => answers[0].resolve({ status: "ok", bundles: [] }));
    expect(bar()).toHaveAttribute("aria-valuenow", "50");
    // A plug-in of empty files moves by its files.
    await sendProgress(1, progress(0, 0, 3, 4));
    expect(bar()).toHaveAttribute("aria-valuenow", "88");

    await act(async () =>
      answers[1].resolve({ status: "modified", bundles: [{ path: "", missing: [], changed: ["x"], added: [] }] }),
    );
    expect(screen.queryByRole("progressbar")).not.toBeInTheDocument();
    expect(screen.getByRole("status")).toHaveTextContent("2 plug-ins checked: 1 intact, 1 with changed files");
    expect(screen.getByRole("button", { name: "Verify All" })).toBeEnabled();
  });
});
