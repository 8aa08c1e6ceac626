// Release statements: the maker's signed word for one release, as the service
// adds it to every answer that names a package or a manager image. The
// statement is a small JSON object; what travels is the base64 of its exact
// bytes and of their Ed25519 signature, so no canonical form is needed.
import { createPrivateKey, createPublicKey, generateKeyPairSync, sign } from "node:crypto";
import { readFileSync } from "node:fs";

const DEMO_KEY = new URL("../demo-release-key.pem", import.meta.url);
const DEMO_PUBLIC_KEY = new URL("../demo-release-key.pub", import.meta.url);
const HOUR_MS = 60 * 60 * 1000;

/** The demo key's public half as the manager's build takes it: the base64 of its 32 raw bytes. */
export const demoReleasePublicKey = () => readFileSync(DEMO_PUBLIC_KEY, "utf8").trim();

/**
 * How answers are signed, for tests of the manager's checks:
 *   valid      with the demo key, issued now, expiring in an hour
 *   other-key  with a key made when this mode was chosen, which no build trusts
 *   stale      with the demo key, issued two hours ago and expired an hour ago
 *   none       not at all: the answers carry no statement
 */
export const SIGNING_MODES = ["valid", "other-key", "stale", "none"];

export class ReleaseSigner {
  #demoKey = createPrivateKey(readFileSync(DEMO_KEY));
  #key = this.#demoKey;
  #mode = "valid";

  get mode() {
    return this.#mode;
  }

  set mode(mode) {
    if (!SIGNING_MODES.includes(mode)) throw new RangeError(`mode must be one of ${SIGNING_MODES.join(", ")}`);
    this.#mode = mode;
    this.#key = mode === "other-key" ? generateKeyPairSync("ed25519").privateKey : this.#demoKey;
  }

  /** The public half of the key that signs now, as the build takes keys; null in mode "none". */
  get publicKey() {
    if (this.#mode === "none") return null;
    const { x } = createPublicKey(this.#key).export({ format: "jwk" });
    return Buffer.from(x, "base64url").toString("base64");
  }

  /**
   * The fields an answer gains for this release, {statement, signature}, or
   * none in mode "none". `release` is {kind, slug?, version, platform, sha256, size}.
   */
  fieldsFor(release, now = Date.now()) {
    if (this.#mode === "none") return {};
    const issued = this.#mode === "stale" ? now - 2 * HOUR_MS : now;
    const statement = Buffer.from(
      JSON.stringify({
        ...release,
        issuedAt: new Date(issued).toISOString(),
        expiresAt: new Date(issued + HOUR_MS).toISOString(),
      }),
    );
    return { statement: statement.toString("base64"), signature: sign(null, statement, this.#key).toString("base64") };
  }
}
