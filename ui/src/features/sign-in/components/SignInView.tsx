import { type FormEvent, useState } from "react";
import Button from "../../../components/ui/Button";
import TextField from "../../../components/ui/TextField";
import { openUrl } from "../../../lib/bridge";
import { VENDOR_WEBSITE_BASE } from "../../../lib/config";
import type { SignInRecord } from "../../../lib/session";
import { signIn } from "../api/signIn";
import BrandPanel from "./BrandPanel";

export default function SignInView({ onLogin }: { onLogin: (auth: SignInRecord) => void }) {
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);

  async function submit(event: FormEvent) {
    event.preventDefault();
    setError("");
    setBusy(true);
    const outcome = await signIn(email, password);
    if (outcome.ok) {
      // Busy until the signed-in views take the window: they may still be loading.
      onLogin(outcome.record);
    } else {
      setBusy(false);
      setError(outcome.error);
    }
  }

  function openForgotPassword() {
    // The account pages belong in the user's browser, never in a window of ours.
    openUrl(`${VENDOR_WEBSITE_BASE}/account?forgot=1`).catch(() => {});
  }

  return (
    <div className="flex h-screen">
      <BrandPanel />
      <main className="flex flex-1 items-center justify-center bg-ta-base px-6">
        <div className="w-full max-w-xs">
          <h1 className="font-display text-2xl font-semibold text-ta-hi">Sign In</h1>
          <form onSubmit={submit} className="mt-6 flex flex-col gap-4">
            <TextField
              label="Email"
              type="email"
              required
              autoComplete="email"
              value={email}
              onChange={(event) => setEmail(event.target.value)}
            />
            <TextField
              label="Password"
              type="password"
              required
              autoComplete="current-password"
              value={password}
              onChange={(event) => setPassword(event.target.value)}
            />
            {error && (
              <p
                role="alert"
                className="selectable rounded-md border border-red-300 bg-red-50 px-3 py-2 text-[12px] text-red-800"
              >
                {error}
              </p>
            )}
            <Button type="submit" look="primaryWide" disabled={busy}>
              {busy ? "Signing in…" : "Sign In"}
            </Button>
            <button
              type="button"
              onClick={openForgotPassword}
              className="self-center text-[12px] text-ta-teal-dk hover:underline"
            >
              Forgot password?
            </button>
          </form>
        </div>
      </main>
    </div>
  );
}
