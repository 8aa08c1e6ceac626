// Single byte ranges of a download, so an interrupted transfer can be resumed.

export const UNSATISFIABLE = "unsatisfiable";

/**
 * The part of a download the request asks for: null for the whole body,
 * {start, end} (both inclusive) for one range, or UNSATISFIABLE when the range
 * lies past the end. Ranges it does not serve (several at once, another unit,
 * malformed) and an If-Range that no longer matches the download get the whole body.
 */
export function requestedRange(headers, { length, etag, lastModified }) {
  const match = /^bytes=(\d*)-(\d*)$/i.exec(headers.range?.trim() ?? "");
  if (!match || (match[1] === "" && match[2] === "")) return null;
  if (headers["if-range"] !== undefined && !isCurrent(headers["if-range"], etag, lastModified)) return null;

  const [first, last] = [match[1], match[2]];
  if (first === "") {
    // "bytes=-N": the last N bytes.
    const suffix = Number(last);
    if (suffix === 0 || length === 0) return UNSATISFIABLE;
    return { start: Math.max(0, length - suffix), end: length - 1 };
  }
  const start = Number(first);
  const end = last === "" ? Infinity : Number(last);
  if (end < start) return null;
  if (start >= length) return UNSATISFIABLE;
  return { start, end: Math.min(end, length - 1) };
}

/** If-Range holds either an entity tag, compared strongly (a weak one never matches), or a date. */
function isCurrent(validator, etag, lastModified) {
  const isEntityTag = /^(W\/)?"/.test(validator);
  return isEntityTag ? validator === etag : Date.parse(validator) === Date.parse(lastModified);
}
