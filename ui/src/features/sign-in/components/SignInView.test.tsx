import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { VENDOR_WEBSITE_BASE } from "../../../lib/config";
import { mockBridge } from "../../../test/fakeBridge";
import { jsonResponse, mockVendor } from "../../../test/fakeVendor";
import { CONNECTION_ERROR } from "../api/signIn";
import SignInView from "./SignInView";

function renderView() {
  const onLogin = vi.fn();
  render(<SignInView onLogin={onLogin} />);
  return onLogin;
}

function submit(email = "Ana@Example.com", password = " pa ss ") {
  fireEvent.change(screen.getByLabelText("Email"), { target: { value: email } });
  fireEvent.change(screen.getByLabelText("Password"), { target: { value: password } });
  fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
}

describe("SignInView", () => {
  it("shows the brand panel, the heading and the form", () => {
    renderView();
    for (const text of ["Tarnvale", "Audio", "Download Manager", "Your plugin library,", "one place."]) {
      expect(screen.getByText(text, { exact: false })).toBeInTheDocument();
    }
    expect(screen.getByRole("heading", { name: "Sign In" })).toBeInTheDocument();
    expect(screen.getByLabelText("Email")).toMatchObject({ type: "email", required: true, autocomplete: "email" });
    expect(screen.getByLabelText("Password")).toMatchObject({
      type: "password",
      required: true,
      autocomplete: "current-password",
    });
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });

  it("sends what was typed, untrimmed, shows the busy button, and hands over the record", async () => {
    let answer!: (response: Response) => void;
    const vendor = mockVendor({ "POST /api/auth/login": () => new Promise((resolve) => (answer = resolve)) });
    const onLogin = renderView();

    submit();
    const busy = await screen.findByRole("button", { name: "Signing in…" });
    expect(busy).toBeDisabled();
    answer(
      jsonResponse(200, {
        accessToken: "a1",
        refreshToken: "r1",
        user: { email: "ana@example.com", id: 7 },
        extra: true,
      }),
    );

    await vi.waitFor(() => expect(onLogin).toHaveBeenCalledTimes(1));
    expect(onLogin).toHaveBeenCalledWith({
      accessToken: "a1",
      refreshToken: "r1",
      user: { email: "ana@example.com", id: 7 },
    });
    expect(vendor.requests[0].headers.get("Content-Type")).toBe("application/json");
    expect(vendor.requests[0].body).toEqual({ email: "Ana@Example.com", password: " pa ss " });
  });

  it.each([
    [
      "a refusal with an error text",
      () => jsonResponse(401, { error: "Invalid email or password" }),
      "Invalid email or password",
    ],
    ["a refusal without one", () => jsonResponse(403, { message: "nope" }), "Login failed"],
    [
      "a 500 whose body is not JSON",
      () => new Response("<h1>Internal Server Error</h1>", { status: 500 }),
      CONNECTION_ERROR,
    ],
    ["a 200 whose body is not JSON", () => new Response("", { status: 200 }), CONNECTION_ERROR],
    [
      "no connection",
      () => {
        throw new TypeError("Load failed");
      },
      CONNECTION_ERROR,
    ],
  ])("shows the right text for %s and keeps the fields", async (_, route, text) => {
    mockVendor({ "POST /api/auth/login": route });
    const onLogin = renderView();

    submit();

    expect(await screen.findByRole("alert")).toHaveTextContent(text);
    expect(screen.getByRole("button", { name: "Sign In" })).toBeEnabled();
    expect(screen.getByLabelText("Email")).toHaveValue("Ana@Example.com");
    expect(screen.getByLabelText("Password")).toHaveValue(" pa ss ");
    expect(onLogin).not.toHaveBeenCalled();
  });

  it("clears the error line when the next attempt starts", async () => {
    let answer!: (response: Response) => void;
    mockVendor({ "POST /api/auth/login": () => new Promise((resolve) => (answer = resolve)) });
    renderView();

    submit();
    answer(jsonResponse(401, { error: "Invalid email or password" }));
    await screen.findByRole("alert");
    submit();
    await screen.findByRole("button", { name: "Signing in…" });
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });

  it("opens the password page through the shell only, never in a window", async () => {
    const bridge = mockBridge();
    bridge.open.mockRejectedValue("shell-open refused the address");
    const windowOpen = vi.spyOn(window, "open").mockReturnValue(null);
    mockVendor({});
    renderView();

    fireEvent.click(screen.getByRole("button", { name: "Forgot password?" }));

    expect(bridge.open).toHaveBeenCalledWith(`${VENDOR_WEBSITE_BASE}/account?forgot=1`);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(windowOpen).not.toHaveBeenCalled();
  });
});
