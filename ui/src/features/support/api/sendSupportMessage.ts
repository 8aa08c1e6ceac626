import { errorMessage } from "../../../lib/errors";
import { postJson } from "../../../lib/vendor";

export type SendOutcome = { ok: true } | { ok: false; error: string };

/**
 * Posts a support message with the access token when one is held, as it is:
 * no refresh and no retry. A refusal carries the service's own text.
 */
export async function sendSupportMessage(body: Record<string, string>, accessToken: string): Promise<SendOutcome> {
  try {
    await postJson("/api/support", body, accessToken);
    return { ok: true };
  } catch (error) {
    return { ok: false, error: errorMessage(error) };
  }
}
