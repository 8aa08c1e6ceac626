import Button from "../../../components/ui/Button";
import ProgressBar from "../../../components/ui/ProgressBar";
import { useStore } from "../../../lib/store";
import type { VerifyAllStore } from "../model/verifyAll";

/** Verify All's button, one progress bar for the whole run, and the last run's summary. */
export default function VerifyAllPanel({ verifyAll }: { verifyAll: VerifyAllStore }) {
  const { running, done, summary } = useStore(verifyAll);
  return (
    <div>
      <div className="flex items-center justify-between gap-3">
        <p className="text-[12px] text-ta-mid">
          Read every file of every installed plug-in and compare it with what its install put in place.
        </p>
        <Button look="headerOutlined" className="shrink-0" disabled={running} onClick={() => void verifyAll.run()}>
          {running ? "Verifying…" : "Verify All"}
        </Button>
      </div>
      {running && <ProgressBar percent={done * 100} label="Verify All progress" className="mt-2 h-1.5 bg-ta-base" />}
      <p role="status" className="selectable mt-1.5 text-[12px] text-ta-mid">
        {running ? "Checking installed plug-ins…" : summary}
      </p>
    </div>
  );
}
