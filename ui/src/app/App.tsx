import { lazy, Suspense, startTransition, useCallback, useEffect, useState } from "react";
import SignInView from "../features/sign-in/components/SignInView";
import type { SignInRecord } from "../lib/session";
import SessionProvider from "./SessionProvider";

// The signed-in views are a chunk of their own, so the sign-in view starts with
// only its own code. It is fetched once the sign-in view has painted and the
// page is idle, well before the user has typed a password.
const loadMainLayout = () => import("./MainLayout");
const MainLayout = lazy(loadMainLayout);

function whenIdle(run: () => void) {
  if (window.requestIdleCallback) window.requestIdleCallback(run);
  else setTimeout(run, 0);
}

// Signed out: the sign-in view. Signed in: the main layout, which keeps its state
// across token refreshes and loses all of it on sign-out.
export default function App() {
  const [auth, setAuth] = useState<SignInRecord | null>(null);
  const signOut = useCallback(() => setAuth(null), []);
  // A transition keeps the sign-in view on screen until the main layout can
  // draw, should its chunk still be on its way: no empty window in between.
  const signIn = useCallback((record: SignInRecord) => startTransition(() => setAuth(record)), []);

  useEffect(() => {
    whenIdle(() => void loadMainLayout());
  }, []);

  return (
    <Suspense>
      {auth ? (
        <SessionProvider auth={auth} onAuthChange={setAuth}>
          <MainLayout onSignOut={signOut} />
        </SessionProvider>
      ) : (
        <SignInView onLogin={signIn} />
      )}
    </Suspense>
  );
}
