import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { SignInRecord } from "../../../lib/session";
import { deferred } from "../../../test/deferred";
import { mockBridge } from "../../../test/fakeBridge";
import { jsonResponse, mockVendor, type VendorRequest } from "../../../test/fakeVendor";
import { signedInAs } from "../../../test/signedIn";
import { attachableLog, LOG_LIMIT } from "../model/supportMessage";
import SupportView from "./SupportView";

const auth: SignInRecord = { accessToken: "a1", refreshToken: "r1", user: { email: "ana@example.com" } };
const machineId = "ab".repeat(32);

/** The view; without a `log` handler the manager's log cannot be read, so none is attached. */
function renderSupport({
  managerVersion = "0.3.0",
  id = machineId,
  accessToken = "a1",
  verifySummary = "",
  log = undefined as unknown,
} = {}) {
  mockBridge(log === undefined ? {} : { get_support_log: log });
  return render(
    <SupportView managerVersion={managerVersion} platform="macos-arm64" machineId={id} verifySummary={verifySummary} />,
    { wrapper: signedInAs({ ...auth, accessToken }) },
  );
}

const accepting = () => mockVendor({ "POST /api/support": () => jsonResponse(200, { ok: true }) });
const subject = () => screen.getByLabelText("Subject");
const message = () => screen.getByLabelText("Message");
const trapField = () => document.querySelector<HTMLInputElement>('input[name="company"]')!;

async function fillAndSend(subjectText = "Crash on scan", messageText = "Halo Verb crashes the scan.") {
  fireEvent.change(subject(), { target: { value: subjectText } });
  fireEvent.change(message(), { target: { value: messageText } });
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "Send Message" })));
}

describe("SupportView form", () => {
  it("offers the topics in order, with the field limits and placeholders", () => {
    renderSupport();

    expect(screen.getAllByRole("option").map((option) => [option.getAttribute("value"), option.textContent])).toEqual([
      ["bug", "Report a bug"],
      ["beta_feedback", "Beta feedback"],
      ["feedback", "General feedback"],
      ["question", "Question / help"],
      ["other", "Something else"],
    ]);
    expect(screen.getByLabelText("Topic")).toHaveValue("bug");
    expect(subject()).toHaveAttribute("maxLength", "150");
    expect(subject()).toHaveAttribute("placeholder", "Brief summary");
    expect(message()).toHaveAttribute("maxLength", "5000");
    expect(message()).toHaveAttribute("rows", "7");
    expect(message()).toHaveAttribute("placeholder", "Tell us what happened, or share your feedback…");
    expect(screen.getByText("Sent from ana@example.com")).toBeInTheDocument();
  });

  it("hides the trap field from people: out of the tab order, off-screen, unseen by assistive technology", () => {
    renderSupport();

    const trap = trapField();
    expect(trap).toHaveAttribute("tabindex", "-1");
    expect(trap).toHaveAttribute("autocomplete", "off");
    expect(trap).toHaveAttribute("aria-hidden", "true");
    expect(trap).toHaveClass("absolute", "-left-[9999px]", "h-px", "w-px", "opacity-0");
    expect(screen.queryByRole("textbox", { name: /company/i })).not.toBeInTheDocument();
  });

  it("shows the attached facts, and Unknown without a manager version or a machine id row without an id", () => {
    const { unmount } = renderSupport();
    expect(screen.getByText("v0.3.0")).toBeInTheDocument();
    expect(screen.getByText("macos-arm64")).toBeInTheDocument();
    expect(screen.getByText(machineId)).toBeInTheDocument();
    unmount();

    renderSupport({ managerVersion: "", id: "" });
    expect(screen.getByText("Unknown")).toBeInTheDocument();
    expect(screen.queryByText("Machine ID")).not.toBeInTheDocument();
  });
});

describe("sending a message", () => {
  it("posts the trimmed texts and the facts in order, with the token, then thanks the user", async () => {
    const vendor = accepting();
    renderSupport();
    fireEvent.change(screen.getByLabelText("Topic"), { target: { value: "beta_feedback" } });

    await fillAndSend("  Crash on scan ", "\nHalo Verb crashes the scan.  ");

    const [request] = vendor.requestsTo("POST /api/support");
    expect(request.headers.get("Content-Type")).toBe("application/json");
    expect(request.headers.get("Authorization")).toBe("Bearer a1");
    expect(Object.entries(request.body as object)).toEqual([
      ["category", "beta_feedback"],
      ["subject", "Crash on scan"],
      ["message", "Halo Verb crashes the scan."],
      ["email", "ana@example.com"],
      ["appVersion", "0.3.0"],
      ["platform", "macos-arm64"],
      ["machineId", machineId],
    ]);
    expect(screen.getByText("Thanks — your message was sent.")).toBeInTheDocument();
    expect(
      screen.getByText("We've received your message and will get back to you at ana@example.com."),
    ).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: "Send another message" }));
    expect(subject()).toHaveValue("");
    expect(message()).toHaveValue("");
    expect(screen.getByLabelText("Topic")).toHaveValue("bug");
  });

  it("leaves out an empty version, machine id and token, and sends a filled trap field as company", async () => {
    const vendor = accepting();
    renderSupport({ managerVersion: "", id: "", accessToken: "" });
    fireEvent.change(trapField(), { target: { value: "Acme Spam Ltd" } });

    await fillAndSend();

    const [request] = vendor.requestsTo("POST /api/support");
    expect(request.headers.has("Authorization")).toBe(false);
    expect(Object.keys(request.body as object)).toEqual([
      "category",
      "subject",
      "message",
      "email",
      "platform",
      "company",
    ]);
    expect(request.body).toMatchObject({ company: "Acme Spam Ltd" });
  });

  it.each([
    ["a subject of blanks", "   ", "Something broke."],
    ["a message of blanks", "Crash", " \n\t "],
  ])("refuses %s without a request", async (_, subjectText, messageText) => {
    const vendor = accepting();
    renderSupport();

    await fillAndSend(subjectText, messageText);

    expect(screen.getByRole("alert")).toHaveTextContent("Please add a subject and a message.");
    expect(vendor.requests).toEqual([]);
  });

  it.each([
    ["with its error text", () => jsonResponse(400, { error: "Please choose a topic" }), "Please choose a topic"],
    ["without an error text", () => jsonResponse(502, {}), "Server returned 502"],
    ["with a body that is not JSON", () => new Response("<html>busy</html>", { status: 503 }), "Server returned 503"],
    [
      "for want of a connection",
      () => {
        throw new TypeError("Load failed");
      },
      "Load failed",
    ],
  ])("shows a refusal %s and keeps the form for another try", async (_, answer, shown) => {
    mockVendor({ "POST /api/support": answer as (request: VendorRequest) => Response });
    renderSupport();

    await fillAndSend();

    expect(screen.getByRole("alert")).toHaveTextContent(shown);
    expect(subject()).toHaveValue("Crash on scan");
    expect(screen.getByRole("button", { name: "Send Message" })).toBeEnabled();
  });

  it.each([
    ["sends it again with the new token", "a2", "Thanks — your message was sent."],
    ["shows the service's text when the new token is refused too", "none", "Session expired, please sign in again"],
  ])("on a stale token refreshes once and %s", async (_, acceptedToken, shown) => {
    const vendor = mockVendor({
      "POST /api/auth/refresh": () => jsonResponse(200, { accessToken: "a2" }),
      "POST /api/support": (request) =>
        request.headers.get("Authorization") === `Bearer ${acceptedToken}`
          ? jsonResponse(200, { ok: true })
          : jsonResponse(401, { error: "Session expired, please sign in again" }),
    });
    renderSupport();

    await fillAndSend();

    expect(await screen.findByText(shown)).toBeInTheDocument();
    expect(vendor.requests.map(({ path, headers }) => [path, headers.get("Authorization")])).toEqual([
      ["/api/support", "Bearer a1"],
      ["/api/auth/refresh", null],
      ["/api/support", "Bearer a2"],
    ]);
  });

  it("reads Sending… and is disabled while the request is under way", async () => {
    let answer!: (response: Response) => void;
    mockVendor({ "POST /api/support": () => new Promise((resolve) => (answer = resolve)) });
    renderSupport();

    await fillAndSend();
    expect(screen.getByRole("button", { name: "Sending…" })).toBeDisabled();

    await act(async () => answer(jsonResponse(200, { ok: true })));
    expect(screen.getByText("Thanks — your message was sent.")).toBeInTheDocument();
  });
});

describe("attaching the manager's log", () => {
  const log = "2025-06-01 10:00:00.000 [info] [ui] library loaded\n2025-06-01 10:00:01.000 [warn] ~/Library is slow\n";
  const summary = "2 plug-ins checked: 1 intact, 1 with changed files";
  const attachBox = () => screen.getByRole("checkbox", { name: "Attach the manager's log" });
  const line = "x".repeat(99) + "\n";
  const lines = LOG_LIMIT / line.length;
  const baseKeys = ["category", "subject", "message", "email", "appVersion", "platform", "machineId"];

  it.each([
    ["with the log and the summary", { verifySummary: summary }, true, { log, verifySummary: summary }],
    ["with the log alone when no Verify All has run", {}, true, { log }],
    ["exactly as without an attachment when unchecked", { verifySummary: summary }, false, {}],
    [
      "with the summary alone when the log cannot be read",
      { verifySummary: summary, log: () => Promise.reject("cannot open manager.log: Permission denied (os error 13)") },
      true,
      { verifySummary: summary },
    ],
  ])("sends the message %s", async (_, options, attach, attached) => {
    const vendor = accepting();
    renderSupport({ log, ...options });
    expect(attachBox()).toBeChecked();
    if (!attach) fireEvent.click(attachBox());

    await fillAndSend();

    const body = vendor.requestsTo("POST /api/support")[0].body as Record<string, string>;
    expect(Object.keys(body)).toEqual([...baseKeys, ...Object.keys(attached)]);
    expect(body).toMatchObject(attached);
  });

  it("previews exactly the attached texts, and says when the log is not attached", async () => {
    renderSupport({ log, verifySummary: summary });
    await act(async () => {});

    fireEvent.click(screen.getByText("Show what is attached"));
    expect(screen.getByRole("textbox", { name: "The manager's log" })).toHaveValue(log);
    expect(screen.getByRole("textbox", { name: "The manager's log" })).toHaveAttribute("readonly");
    expect(screen.getByText(summary)).toBeInTheDocument();
    fireEvent.click(attachBox());
    expect(screen.queryByText("Show what is attached")).not.toBeInTheDocument();
    cleanup();

    renderSupport({ log: () => Promise.reject("cannot open manager.log: Permission denied (os error 13)") });
    await act(async () => {});
    expect(
      screen.getByText(
        "The manager's log could not be read, so it is not attached: cannot open manager.log: Permission denied (os error 13)",
      ),
    ).toBeInTheDocument();
    expect(screen.queryByText("Latest Verify All")).not.toBeInTheDocument();
  });

  it("sends a message pressed while the log is read once the log has come", async () => {
    const read = deferred<string>();
    const vendor = accepting();
    renderSupport({ log: () => read.promise });
    expect(screen.getByText("Reading the manager's log…")).toBeInTheDocument();

    await fillAndSend();
    expect(screen.getByRole("button", { name: "Sending…" })).toBeDisabled();
    expect(vendor.requests).toEqual([]);

    await act(async () => read.resolve(log));
    expect(vendor.requestsTo("POST /api/support")[0].body).toMatchObject({ log });
    expect(screen.getByText("Thanks — your message was sent.")).toBeInTheDocument();
  });

  it.each([
    ["a log that fits", log, log],
    ["a cut inside a line: that line goes", "x" + line.repeat(lines), line.repeat(lines - 1)],
    ["a cut at a line's start: every line after it stays", line.repeat(lines + 1), line.repeat(lines)],
    ["one line longer than the limit: its end", "y".repeat(LOG_LIMIT + 5), "y".repeat(LOG_LIMIT)],
  ])("attaches of %s the newest whole lines the service takes", (_, text, attached) => {
    expect(attachableLog(text)).toBe(attached);
  });
});
