import { useEffect, useState } from "react";
import Button from "../../../components/ui/Button";
import { captionLook } from "../../../components/ui/TextField";
import { callCommand } from "../../../lib/commands";
import type { DiskUse } from "../../../lib/commandTable";
import { errorMessage } from "../../../lib/errors";
import { pageLog } from "../../../lib/log";
import { formatBytes } from "../../../lib/units";

/**
 * What the manager's own copies take on disk, with a button per kind that
 * clears it. Installed plug-ins are never among them; the kept previous
 * versions of updated plug-ins are. Shows nothing until the
 * sizes are read; a failed clear goes to the page's error line.
 */
export default function DiskUsePanel({ onError }: { onError: (message: string) => void }) {
  const [use, setUse] = useState<DiskUse | null>(null);
  const [clearing, setClearing] = useState(false);
  // Bumped after each clear, so that the sizes are read again.
  const [reads, setReads] = useState(0);

  useEffect(() => {
    let current = true;
    callCommand("get_disk_use").then(
      (read) => current && setUse(read),
      (failure: unknown) => pageLog(`disk use: ${errorMessage(failure)}`, "warn"),
    );
    return () => {
      current = false;
    };
  }, [reads]);

  async function clear(command: "clear_downloaded_files" | "clear_paused_downloads" | "clear_previous_versions") {
    setClearing(true);
    try {
      await callCommand(command);
    } catch (failure) {
      onError(errorMessage(failure));
    }
    setClearing(false);
    setReads((count) => count + 1);
  }

  if (!use) return null;
  const downloaded = use.downloadedPackages + use.unpackedCopies;
  return (
    <section
      aria-labelledby="disk-use-heading"
      className="mt-8 rounded-lg border border-ta-border bg-ta-surface px-4 py-3"
    >
      <h3 id="disk-use-heading" className={`block ${captionLook}`}>
        Disk Use
      </h3>
      <div className="mt-2">
        <ClearRow
          text={`Downloaded packages ${formatBytes(use.downloadedPackages)} · unpacked copies ${formatBytes(use.unpackedCopies)}`}
          button="Clear downloaded files"
          disabled={clearing || downloaded === 0}
          onClear={() => void clear("clear_downloaded_files")}
        />
        <ClearRow
          text={`Paused downloads ${formatBytes(use.pausedDownloads)}`}
          button="Clear paused downloads"
          disabled={clearing || use.pausedDownloads === 0}
          onClear={() => void clear("clear_paused_downloads")}
        />
        <ClearRow
          text={`Previous versions ${formatBytes(use.previousVersions)}`}
          button="Clear previous versions"
          disabled={clearing || use.previousVersions === 0}
          onClear={() => void clear("clear_previous_versions")}
        />
      </div>
    </section>
  );
}

/** One kind's size and the button that clears it. */
function ClearRow({
  text,
  button,
  disabled,
  onClear,
}: {
  text: string;
  button: string;
  disabled: boolean;
  onClear: () => void;
}) {
  return (
    <div className="flex items-center justify-between gap-3 py-1">
      <p className="text-[12px] text-ta-mid">{text}</p>
      <Button look="headerOutlined" className="shrink-0" disabled={disabled} onClick={onClear}>
        {button}
      </Button>
    </div>
  );
}
