import { pageLog } from "../../../lib/log";
import { readAnswer } from "../../../lib/vendor";
import type { CatalogueProduct } from "../model/library";

/**
 * The vendor's catalogue, read with the session's tokens. A refusal rejects
 * with a VendorRefusal (a 401 one: the tokens are no longer accepted). A
 * product that does not have the expected shape is left out with a warning,
 * so one odd entry cannot break the library.
 */
export async function fetchCatalogue(
  authorizedFetch: (path: string) => Promise<Response>,
): Promise<CatalogueProduct[]> {
  const answer = await readAnswer(await authorizedFetch("/api/plugins/versions"));
  if (answer === undefined) throw new Error("catalogue answer is not JSON");
  const plugins = (answer as { plugins?: unknown } | null)?.plugins ?? [];
  if (!Array.isArray(plugins)) throw new Error("catalogue without a plugin list");
  const products: CatalogueProduct[] = [];
  plugins.forEach((value: unknown, index) => {
    const fault = productFault(value);
    if (fault) pageLog(`catalogue: skipped ${productLabel(value, index)}: ${fault}`, "warn");
    else {
      const product = value as CatalogueProduct;
      products.push({ ...product, platforms: product.platforms ?? {} });
    }
  });
  return products;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const isText = (value: unknown): value is string => typeof value === "string" && value !== "";
const isOptionalFlag = (value: unknown) => value === undefined || typeof value === "boolean";
const isByteCount = (value: unknown) => Number.isSafeInteger(value) && (value as number) >= 0;

/** What is wrong with a catalogue value, or "" for a usable product. Absent or null platforms mean no release anywhere. */
export function productFault(value: unknown): string {
  if (!isObject(value)) return "not an object";
  for (const field of ["productId", "slug", "name"]) {
    if (!isText(value[field])) return `${field} is not a non-empty text`;
  }
  if (!isOptionalFlag(value.betaOnly)) return "betaOnly is not true or false";
  const { platforms } = value;
  if (platforms === undefined || platforms === null) return "";
  if (!isObject(platforms)) return "platforms is not an object";
  for (const [key, release] of Object.entries(platforms)) {
    if (!isObject(release)) return `the ${key} release is not an object`;
    if (release.version !== undefined && typeof release.version !== "string") return `the ${key} version is not a text`;
    if (!isOptionalFlag(release.betaOnly)) return `the ${key} betaOnly is not true or false`;
    if (release.sizeBytes !== undefined && !isByteCount(release.sizeBytes))
      return `the ${key} sizeBytes is not a whole number of bytes`;
  }
  return "";
}

/** A skipped value named by its slug when it has a usable one, else by its place in the list. */
function productLabel(value: unknown, index: number): string {
  const slug = isObject(value) ? value.slug : undefined;
  return isText(slug) ? `product ${JSON.stringify(slug)}` : `product #${index + 1}`;
}
