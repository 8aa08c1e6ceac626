import { useEffect, useState } from "react";
import { callCommand } from "../../../lib/commands";
import { errorMessage } from "../../../lib/errors";
import { attachableLog } from "../model/supportMessage";

export type LogRead = { state: "reading" } | { state: "read"; text: string } | { state: "failed"; error: string };

/**
 * The manager's log as a support message would carry it, read once when the
 * view opens: what the preview shows is what is sent, even as the log grows.
 */
export function useSupportLog(): LogRead {
  const [read, setRead] = useState<LogRead>({ state: "reading" });
  useEffect(() => {
    let current = true;
    callCommand("get_support_log").then(
      (text) => current && setRead({ state: "read", text: attachableLog(text) }),
      (failure: unknown) => current && setRead({ state: "failed", error: errorMessage(failure) }),
    );
    return () => {
      current = false;
    };
  }, []);
  return read;
}
