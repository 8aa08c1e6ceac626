import { readAnswer } from "../../../lib/vendor";
import type { CatalogueProduct } from "../model/library";

/**
 * The vendor's catalogue, read with the session's tokens. A refusal rejects
 * with a VendorRefusal (a 401 one: the tokens are no longer accepted).
 */
export async function fetchCatalogue(authorizedFetch: (path: string) => Promise<Response>): Promise<CatalogueProduct[]> {
  const answer = await readAnswer(await authorizedFetch("/api/plugins/versions"));
  if (answer === undefined) throw new Error("catalogue answer is not JSON");
  const plugins = (answer as { plugins?: unknown } | null)?.plugins ?? [];
  if (!Array.isArray(plugins)) throw new Error("catalogue without a plugin list");
  return plugins;
}
