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

/**
 * The token pair of one signed-in stay, renewed on demand. Callers that meet a
 * 401 at the same moment share one refresh request.
 */
export class TokenSession {
  private access: string;
  private refresh: string;
  private user: User;
  private inFlightRefresh: Promise<boolean> | null = null;

  constructor(
    auth: SignInRecord,
    private readonly onAuthChange: (auth: SignInRecord) => void,
  ) {
    this.access = auth.accessToken;
    this.refresh = auth.refreshToken;
    this.user = auth.user;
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
   * Sends a request to the vendor service with the current access token. On a
   * 401 it refreshes the tokens and sends the request once more; whatever the
   * second answer is, it is the caller's.
   */
  async authorizedFetch(path: string, options: RequestInit = {}): Promise<Response> {
    const send = () => {
      const headers = new Headers(options.headers);
      headers.set("Authorization", `Bearer ${this.access}`);
      return vendorFetch(path, { ...options, headers });
    };
    const response = await send();
    if (response.status === 401 && (await this.refreshAccessToken())) return send();
    return response;
  }

  private async requestNewTokens(): Promise<boolean> {
    if (!this.refresh) return false;
    try {
      const answer = await postJson("/api/auth/refresh", { refreshToken: this.refresh });
      const accessToken = textField(answer, "accessToken");
      if (!accessToken) return false;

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
