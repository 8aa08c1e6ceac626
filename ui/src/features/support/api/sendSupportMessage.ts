import { errorMessage } from "../../../lib/errors";
import type { TokenSession } from "../../../lib/session";
import { jsonPost, readAnswer } from "../../../lib/vendor";

export type SendOutcome = { ok: true } | { ok: false; error: string };

/**
 * Posts a support message with the access token when one is held; a stale
 * token is refreshed once and the message sent again. A refusal carries the
 * service's own text.
 */
export async function sendSupportMessage(body: Record<string, string>, session: TokenSession): Promise<SendOutcome> {
  try {
    await readAnswer(await session.authorizedFetch("/api/support", jsonPost(body)));
    return { ok: true };
  } catch (error) {
    return { ok: false, error: errorMessage(error) };
  }
}
