import { useCallback, useState } from "react";
import MainView from "./features/main/MainView";
import SignInView from "./features/sign-in/SignInView";
import type { SignInRecord } from "./lib/session";

// Signed out: the sign-in view. Signed in: the main view, which keeps its state
// across token refreshes and loses all of it on sign-out.
export default function App() {
  const [auth, setAuth] = useState<SignInRecord | null>(null);
  const signOut = useCallback(() => setAuth(null), []);

  if (!auth) return <SignInView onLogin={setAuth} />;
  return <MainView auth={auth} onAuthChange={setAuth} onLogout={signOut} />;
}
