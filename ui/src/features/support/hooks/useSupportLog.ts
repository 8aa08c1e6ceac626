import { useEffect, useRef, useState } from "react";
import { callCommand } from "../../../lib/commands";
import { errorMessage } from "../../../lib/errors";
import { attachableLog } from "../model/supportMessage";

export type LogRead = { state: "reading" } | { state: "read"; text: string } | { state: "failed"; error: string };

/**
 * The manager's log as a support message would carry it, read once when the
 * view opens: what the preview shows is what is sent, even as the log grows.
 * `settled` resolves once the read has answered, for a message sent before.
 */
export function useSupportLog(): { log: LogRead; settled: () => Promise<LogRead> } {
  const [log, setLog] = useState<LogRead>({ state: "reading" });
  const reading = useRef<Promise<LogRead>>(null);

  useEffect(() => {
    let current = true;
    const read = callCommand("get_support_log").then(
      (text): LogRead => ({ state: "read", text: attachableLog(text) }),
      (failure: unknown): LogRead => ({ state: "failed", error: errorMessage(failure) }),
    );
    reading.current = read;
    void read.then((result) => current && setLog(result));
    return () => {
      current = false;
    };
  }, []);

  // The read starts when the view has drawn, before anything can be sent.
  return { log, settled: () => reading.current! };
}
