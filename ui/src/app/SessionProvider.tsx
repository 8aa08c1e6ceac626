import { type ReactNode, useEffect, useMemo, useState } from "react";
import { SignedInContext } from "../lib/signedIn";
import { type SignInRecord, TOKEN_REFRESH_INTERVAL_MS, TokenSession } from "../lib/session";

interface SessionProviderProps {
  /** The sign-in as it stands; replaced through `onAuthChange` after each token refresh. */
  auth: SignInRecord;
  onAuthChange: (auth: SignInRecord) => void;
  children: ReactNode;
}

/**
 * The tokens of one sign-in, for every view inside. They are renewed every 50
 * minutes while signed in; signing out ends the session with the timer, so
 * nothing still on its way can act for it afterwards.
 */
export default function SessionProvider({ auth, onAuthChange, children }: SessionProviderProps) {
  const [session] = useState(() => new TokenSession(auth, onAuthChange));

  useEffect(() => {
    const timer = setInterval(() => void session.refreshAccessToken(), TOKEN_REFRESH_INTERVAL_MS);
    return () => {
      clearInterval(timer);
      session.end();
    };
  }, [session]);

  const signedIn = useMemo(() => ({ session, user: auth.user }), [session, auth.user]);
  return <SignedInContext value={signedIn}>{children}</SignedInContext>;
}
