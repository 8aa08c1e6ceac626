import type { SignInRecord } from "../../../lib/session";
import { postJson, VendorRefusal } from "../../../lib/vendor";

export const CONNECTION_ERROR = "Could not connect to Tarnvale servers. Check your internet connection.";

export type SignInOutcome = { ok: true; record: SignInRecord } | { ok: false; error: string };

/**
 * Signs in with the e-mail and password exactly as typed. A refusal carries the
 * service's own text; no connection, or an answer that is not JSON (refusals
 * included), gives the connection text.
 */
export async function signIn(email: string, password: string): Promise<SignInOutcome> {
  try {
    const answer = await postJson("/api/auth/login", { email, password });
    if (answer === undefined) return { ok: false, error: CONNECTION_ERROR };
    const { accessToken, refreshToken, user } = answer as SignInRecord;
    return { ok: true, record: { accessToken, refreshToken, user } };
  } catch (error) {
    // A refusal without a JSON body reads as no connection, as any unreadable answer does.
    if (error instanceof VendorRefusal && error.body != null) {
      return { ok: false, error: error.serviceText ?? "Login failed" };
    }
    return { ok: false, error: CONNECTION_ERROR };
  }
}
