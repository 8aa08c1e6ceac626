import { captionLook, fieldLook } from "../../../components/ui/TextField";
import type { LogRead } from "../hooks/useSupportLog";

/** A disclosure showing exactly what the attachment adds to a message. */
export default function AttachmentPreview({ log, verifySummary }: { log: LogRead; verifySummary: string }) {
  return (
    <details className="mt-2 pl-[26px] text-[12px] text-ta-mid">
      <summary className="cursor-pointer text-ta-teal-dk">Show what is attached</summary>
      <div className="mt-2 flex flex-col gap-3">
        {verifySummary && (
          <div>
            <h3 className={captionLook}>Latest Verify All</h3>
            <p className="selectable mt-1">{verifySummary}</p>
          </div>
        )}
        {log.state === "read" ? (
          <label>
            <span className={`mb-1 block ${captionLook}`}>The manager's log</span>
            <textarea
              readOnly
              rows={8}
              value={log.text}
              className={`${fieldLook} resize-y font-mono text-[11px] whitespace-pre`}
            />
          </label>
        ) : (
          <p className="selectable">
            {log.state === "reading"
              ? "Reading the manager's log…"
              : `The manager's log could not be read, so it is not attached: ${log.error}`}
          </p>
        )}
      </div>
    </details>
  );
}
