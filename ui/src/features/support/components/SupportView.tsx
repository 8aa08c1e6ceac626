import { type FormEvent, useState } from "react";
import Button from "../../../components/ui/Button";
import Checkbox from "../../../components/ui/Checkbox";
import TextField, { captionLook, fieldLook, LabeledField } from "../../../components/ui/TextField";
import { useSignedIn } from "../../../lib/signedIn";
import { sendSupportMessage } from "../api/sendSupportMessage";
import { useSupportLog } from "../hooks/useSupportLog";
import {
  emptyForm,
  INCOMPLETE_FORM,
  isComplete,
  MESSAGE_LIMIT,
  SUBJECT_LIMIT,
  SUPPORT_TOPICS,
  type SupportForm,
  type SupportTopic,
  supportRequestBody,
} from "../model/supportMessage";
import AttachmentPreview from "./AttachmentPreview";

interface SupportViewProps {
  /** Empty when the native side did not tell it. */
  managerVersion: string;
  platform: string;
  machineId: string;
  /** The latest Verify All summary; empty when none has run. */
  verifySummary: string;
}

const heading = "text-[10px] font-semibold tracking-[0.2em] text-ta-teal-dk uppercase";

/**
 * A message to the maker's support with the facts that help answer it. Its
 * state lives only while the tab is open: coming back gives an empty form.
 */
export default function SupportView({ managerVersion, platform, machineId, verifySummary }: SupportViewProps) {
  const { session, user } = useSignedIn();
  const [form, setForm] = useState<SupportForm>(emptyForm);
  const [sending, setSending] = useState(false);
  const [sent, setSent] = useState(false);
  const [error, setError] = useState("");
  const [attach, setAttach] = useState(true);
  const { log, settled: logRead } = useSupportLog();
  const email = user?.email ?? "";
  const edit = (change: Partial<SupportForm>) => setForm((current) => ({ ...current, ...change }));

  async function send(event: FormEvent) {
    event.preventDefault();
    setError("");
    if (!isComplete(form)) {
      setError(INCOMPLETE_FORM);
      return;
    }
    setSending(true);
    // A message sent while the log is still being read waits for it, so it carries what the preview then shows.
    const read = attach ? await logRead() : null;
    const attachment = read ? { log: read.state === "read" ? read.text : undefined, verifySummary } : {};
    const body = supportRequestBody(form, { email, managerVersion, platform, machineId }, attachment);
    const outcome = await sendSupportMessage(body, session);
    setSending(false);
    if (!outcome.ok) {
      setError(outcome.error);
      return;
    }
    // The trap field keeps whatever a form filler put there.
    edit({ topic: "bug", subject: "", message: "" });
    setSent(true);
  }

  if (sent) {
    return (
      <div className="max-w-lg">
        <div role="status" className="rounded-lg border border-ta-teal/40 bg-ta-teal/10 px-5 py-4">
          <p className="text-[13px] font-semibold text-ta-teal-dk">Thanks — your message was sent.</p>
          <p className="mt-1 text-[14px] text-ta-mid">
            We've received your message and will get back to you at {email}.
          </p>
        </div>
        <Button look="primary" onClick={() => setSent(false)} className="mt-4" autoFocus>
          Send another message
        </Button>
      </div>
    );
  }

  return (
    <div className="max-w-lg">
      <h2 className={heading}>Support &amp; Feedback</h2>
      <p className="mt-2 text-[14px] text-ta-mid">
        Hit a problem or have feedback on a beta plugin? Send us a message and we'll get back to you by email.
      </p>

      <form onSubmit={send} className="mt-5 flex flex-col gap-4">
        {/* A trap for automated form fillers: no person sees or reaches it. */}
        <input
          type="text"
          name="company"
          tabIndex={-1}
          autoComplete="off"
          aria-hidden="true"
          value={form.company}
          onChange={(event) => edit({ company: event.target.value })}
          className="absolute -left-[9999px] h-px w-px opacity-0"
        />
        <LabeledField label="Topic">
          <select
            value={form.topic}
            onChange={(event) => edit({ topic: event.target.value as SupportTopic })}
            className={fieldLook}
          >
            {SUPPORT_TOPICS.map(({ value, label }) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        </LabeledField>
        <TextField
          label="Subject"
          type="text"
          maxLength={SUBJECT_LIMIT}
          placeholder="Brief summary"
          value={form.subject}
          onChange={(event) => edit({ subject: event.target.value })}
        />
        <LabeledField label="Message">
          <textarea
            rows={7}
            maxLength={MESSAGE_LIMIT}
            placeholder="Tell us what happened, or share your feedback…"
            value={form.message}
            onChange={(event) => edit({ message: event.target.value })}
            className={`${fieldLook} resize-y`}
          />
        </LabeledField>
        <div>
          <Checkbox
            label="Attach the manager's log"
            hint="Its recent lines, with sign-in tokens and your home folder masked, and the latest Verify All summary."
            checked={attach}
            onChange={(event) => setAttach(event.target.checked)}
          />
          {attach && <AttachmentPreview log={log} verifySummary={verifySummary} />}
        </div>
        {error && (
          <p role="alert" className="selectable text-[12px] text-red-700">
            {error}
          </p>
        )}
        <div className="flex items-center gap-3">
          <Button type="submit" look="primary" disabled={sending}>
            {sending ? "Sending…" : "Send Message"}
          </Button>
          <span className="min-w-0 truncate text-[11px] text-ta-dim">Sent from {email}</span>
        </div>
      </form>

      <section className="mt-8 rounded-lg border border-ta-border bg-ta-surface px-4 py-3">
        <h3 className={captionLook}>Attached automatically</h3>
        <dl className="mt-2 flex flex-col gap-1.5 text-[12px]">
          <Fact label="Manager version" value={managerVersion ? `v${managerVersion}` : "Unknown"} />
          <Fact label="Platform" value={platform} />
          {machineId && <Fact label="Machine ID" value={machineId} />}
        </dl>
      </section>
    </div>
  );
}

function Fact({ label, value }: { label: string; value: string }) {
  return (
    <div className="flex items-baseline justify-between gap-4">
      <dt className="shrink-0 text-ta-lo">{label}</dt>
      <dd className="selectable min-w-0 truncate font-mono text-[11px] text-ta-mid" title={value}>
        {value}
      </dd>
    </div>
  );
}
