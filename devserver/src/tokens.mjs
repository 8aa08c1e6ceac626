// Access and refresh tokens of the demo accounts. Access tokens expire after
// the configured time so that a 401, a refresh and a retry really happen;
// refresh tokens are single-use and live until the service stops.
import { randomBytes } from "node:crypto";

const newToken = () => randomBytes(32).toString("hex");

export class TokenStore {
  #access = new Map(); // token -> { email, expiresAt }
  #refresh = new Map(); // token -> email
  #issued = []; // every token handed out, in order, spent and lapsed ones too

  constructor({ accessTtlMs, now = Date.now }) {
    this.accessTtlMs = accessTtlMs;
    this.now = now;
  }

  issue(email) {
    const accessToken = newToken();
    const refreshToken = newToken();
    this.#access.set(accessToken, { email, expiresAt: this.now() + this.accessTtlMs });
    this.#refresh.set(refreshToken, email);
    this.#issued.push(accessToken, refreshToken);
    return { accessToken, refreshToken };
  }

  /** The e-mail a live access token belongs to, or null. */
  emailOf(accessToken) {
    const grant = this.#access.get(accessToken);
    if (!grant) return null;
    if (grant.expiresAt <= this.now()) {
      this.#access.delete(accessToken);
      return null;
    }
    return grant.email;
  }

  /** Trades a refresh token for a new pair; the old refresh token is spent. */
  refresh(refreshToken) {
    const email = this.#refresh.get(refreshToken);
    if (email === undefined) return null;
    this.#refresh.delete(refreshToken);
    return { email, ...this.issue(email) };
  }

  /** Every access and refresh token handed out so far. */
  get issued() {
    return [...this.#issued];
  }

  /** Lets every access token handed out so far lapse at once. */
  expireAccessTokens() {
    this.#access.clear();
  }
}
