import type { SignInRecord } from "../../../lib/session";
import { postJson } from "../../../lib/vendor";

export const CONNECTION_ERROR = "Could not connect to Tarnvale servers. Check your internet connection.";

export type SignInOutcome = { ok: true; record: SignInRecord } | { ok: false; error: string };

/**
 * Signs in with the e-mail and password exactly as typed. A refusal carries the
 * service's own text; no connection, or an answer that is not JSON (refusals
 * included), gives the connection text.
 */
export async function signIn(email: string, password: string): Promise<SignInOutcome> {
  try {
    const response = await postJson("/api/auth/login", { email, password });
    const body = await response.json();
    if (!response.ok) {
      return { ok: false, error: typeof body.error === "string" && body.error ? body.error : "Login failed" };
    }
    return { ok: true, record: { accessToken: body.accessToken, refreshToken: body.refreshToken, user: body.user } };
  } catch {
    return { ok: false, error: CONNECTION_ERROR };
  }
}
