import { useEffect, useState } from "react";
import { callCommand } from "../../../lib/commands";
import type { UninstallPreview } from "../../../lib/commandTable";
import { errorMessage } from "../../../lib/errors";

export type PreviewRead = { preview: UninstallPreview } | { error: string } | null;

/** What uninstalling the plug-in (base slug) would remove: null while it is read, else the list or why it failed. */
export function useUninstallPreview(slug: string): PreviewRead {
  const [read, setRead] = useState<PreviewRead>(null);
  useEffect(() => {
    let current = true;
    callCommand("get_uninstall_preview", { pluginSlug: slug }).then(
      (preview) => current && setRead({ preview }),
      (error: unknown) => current && setRead({ error: errorMessage(error) || "unknown error" }),
    );
    return () => {
      current = false;
    };
  }, [slug]);
  return read;
}
