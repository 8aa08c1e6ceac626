// The signed-in user's tokens and the requests made with them. Everything here
// lives in page memory only: nothing of a sign-in is ever stored.
import { postJson, textField, vendorFetch } from "./vendor";

export interface User {
  email: string;
  [field: string]: unknown;
}

/** What a sign-in gives the page; the root component holds it while signed in. */
export interface SignInRecord {
  accessToken: string;
  refreshToken: string;
  user: User;
}

export const TOKEN_REFRESH_INTERVAL_MS = 3_000_000;

/** Why a request of a sign-in that has ended is not sent. */
export const SIGNED_OUT = "Signed out";

/**
 * The token pair of one signed-in stay, renewed on demand. Callers that meet a
 * 401 at the same moment share one refresh request.
 *
 * Once the stay has ended (sign-out, or the view that held it went away),
 * nothing of it reaches the page any more: its requests are not sent, answers
 * still on their way are dropped, and its callbacks into the app do nothing.
 */
export class TokenSession {
  private access: string;
  private refresh: string;
  private user: User;
  private inFlightRefresh: Promise<boolean> | null = null;
  private hasEnded = false;

  constructor(
    auth: SignInRecord,
    private readonly onAuthChange: (auth: SignInRecord) => void,
  ) {
    this.access = auth.accessToken;
    this.refresh = auth.refreshToken;
    this.user = auth.user;
  }

  get ended(): boolean {
    return this.hasEnded;
  }

  /** Ends the stay; from now on it sends nothing and tells nobody anything. */
  end(): void {
    this.hasEnded = true;
  }

  /** The callback, made to do nothing once the stay has ended. */
  whileActive<Args extends unknown[]>(callback: (...args: Args) => void): (...args: Args) => void {
    return (...args) => {
      if (!this.hasEnded) callback(...args);
    };
  }

  /** The sign-in as held now, with the latest tokens. */
  current(): SignInRecord {
    return { accessToken: this.access, refreshToken: this.refresh, user: this.user };
  }

  /** True when new tokens were obtained; a failure changes nothing. */
  refreshAccessToken(): Promise<boolean> {
    this.inFlightRefresh ??= this.requestNewTokens().finally(() => {
      this.inFlightRefresh = null;
    });
    return this.inFlightRefresh;
  }

  /**
   * Sends a request to the vendor service with the current access token (no
   * Authorization header while none is held). On a 401 it refreshes the tokens
   * and sends the request once more; whatever the second answer is, it is the
   * caller's. Once the stay has ended it rejects with SIGNED_OUT instead of
   * sending, or of handing over an answer that came too late.
   */
  async authorizedFetch(path: string, options: RequestInit = {}): Promise<Response> {
    const stopIfEnded = () => {
      if (this.hasEnded) throw new Error(SIGNED_OUT);
    };
    const send = async () => {
      stopIfEnded();
      const headers = new Headers(options.headers);
      if (this.access) headers.set("Authorization", `Bearer ${this.access}`);
      else headers.delete("Authorization");
      const response = await vendorFetch(path, { ...options, headers });
      stopIfEnded();
      return response;
    };
    const response = await send();
    if (response.status !== 401) return response;
    const refreshed = await this.refreshAccessToken();
    stopIfEnded();
    return refreshed ? send() : response;
  }

  private async requestNewTokens(): Promise<boolean> {
    if (!this.refresh || this.hasEnded) return false;
    try {
      const answer = await postJson("/api/auth/refresh", { refreshToken: this.refresh });
      const accessToken = textField(answer, "accessToken");
      // A late answer must not sign the user back in, nor touch a later sign-in.
      if (!accessToken || this.hasEnded) return false;

      const { refreshToken, user } = answer as { refreshToken?: string; user?: User };
      this.access = accessToken;
      this.refresh = refreshToken || this.refresh;
      this.user = user ?? this.user;
      this.onAuthChange({ accessToken: this.access, refreshToken: this.refresh, user: this.user });
      return true;
    } catch {
      return false;
    }
  }
}
