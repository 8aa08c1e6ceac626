import type { ReactNode } from "react";
import { vi } from "vitest";
import { type SignInRecord, TokenSession } from "../lib/session";
import { SignedInContext } from "../lib/signedIn";

/** A render wrapper that gives the view the sign-in, as the app does while signed in. */
export function signedInAs(auth: SignInRecord) {
  const signedIn = { session: new TokenSession(auth, vi.fn()), user: auth.user };
  return function SignedIn({ children }: { children: ReactNode }) {
    return <SignedInContext value={signedIn}>{children}</SignedInContext>;
  };
}
