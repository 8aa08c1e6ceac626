// The tables of cases in tests/shared/, which the native tests run too, so the
// page and the command-line program cannot drift apart.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";

export function sharedCases<Table>(file: string): Table {
  return JSON.parse(readFileSync(resolve(import.meta.dirname, "../../../tests/shared", file), "utf8")) as Table;
}
