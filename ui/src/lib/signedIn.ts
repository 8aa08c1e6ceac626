// The signed-in session as the views read it. The app provides it while a user
// is signed in; every view that acts as the user takes it from here.
import { createContext, useContext } from "react";
import type { TokenSession, User } from "./session";

export interface SignedIn {
  /** The tokens; requests to the vendor service go through `session.authorizedFetch`, which ends with the sign-in. */
  session: TokenSession;
  /** The signed-in user; a token refresh that brings new details renders again. */
  user: User;
}

export const SignedInContext = createContext<SignedIn | null>(null);

export function useSignedIn(): SignedIn {
  const signedIn = useContext(SignedInContext);
  if (!signedIn) throw new Error("useSignedIn used outside a signed-in view");
  return signedIn;
}
