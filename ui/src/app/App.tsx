import { useCallback, useState } from "react";
import SignInView from "../features/sign-in/components/SignInView";
import type { SignInRecord } from "../lib/session";
import MainLayout from "./MainLayout";
import SessionProvider from "./SessionProvider";

// Signed out: the sign-in view. Signed in: the main layout, which keeps its state
// across token refreshes and loses all of it on sign-out.
export default function App() {
  const [auth, setAuth] = useState<SignInRecord | null>(null);
  const signOut = useCallback(() => setAuth(null), []);

  if (!auth) return <SignInView onLogin={setAuth} />;
  return (
    <SessionProvider auth={auth} onAuthChange={setAuth}>
      <MainLayout onSignOut={signOut} />
    </SessionProvider>
  );
}
