import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { SignInRecord } from "../../../lib/session";
import { jsonResponse, mockVendor, type VendorRequest } from "../../../test/fakeVendor";
import { signedInAs } from "../../../test/signedIn";
import SupportView from "./SupportView";

const auth: SignInRecord = { accessToken: "a1", refreshToken: "r1", user: { email: "ana@example.com" } };
const machineId = "ab".repeat(32);

function renderSupport({ managerVersion = "0.3.0", id = machineId, accessToken = "a1" } = {}) {
  return render(<SupportView managerVersion={managerVersion} platform="macos-arm64" machineId={id} />, {
    wrapper: signedInAs({ ...auth, accessToken }),
  });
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
