import Banner, { BannerMessage } from "../../../components/ui/Banner";
import Button from "../../../components/ui/Button";
import ProgressBar from "../../../components/ui/ProgressBar";
import type { ManagerUpdateInfo } from "../../../lib/commandTable";
import { openExternal } from "../../../lib/openExternal";
import type { BannerInstall } from "../model/updateStore";
import DismissButton from "./DismissButton";

interface UpdateBannerProps {
  info: ManagerUpdateInfo;
  install: BannerInstall;
  onUpdateNow: () => void;
  onDismiss: () => void;
}

function updateNowLabel({ installing, percent, done }: BannerInstall): string {
  if (done) return "Restarting…";
  if (installing) return percent === null ? "Installing…" : `Installing ${Math.round(percent)}%`;
  return "Update Now";
}

/**
 * Offers a newer manager: installed in place when the release allows it, else
 * downloaded in the browser when the release gives an address.
 */
export default function UpdateBanner({ info, install, onUpdateNow, onDismiss }: UpdateBannerProps) {
  return (
    <Banner tone="teal">
      <div className="flex items-start gap-3">
        <BannerMessage tone="teal" title={`Download Manager v${info.version} is available`}>
          {info.releaseNotes && <p className="mt-0.5 text-[11px] text-ta-lo">{info.releaseNotes}</p>}
          {install.error && (
            <p role="alert" className="selectable mt-0.5 text-[11px] text-red-700">
              {install.error}
            </p>
          )}
          {install.done && (
            <p role="status" className="mt-0.5 text-[11px] text-ta-teal-dk">
              Update installed — the app will restart.
            </p>
          )}
        </BannerMessage>
        <div className="flex shrink-0 items-center gap-2">
          {info.canAutoInstall ? (
            <Button look="banner" disabled={install.installing || install.done} onClick={onUpdateNow}>
              {updateNowLabel(install)}
            </Button>
          ) : (
            // A release without an address has nothing to open.
            info.downloadUrl && (
              <Button look="banner" onClick={() => void openExternal(info.downloadUrl)}>
                Download
              </Button>
            )
          )}
          <DismissButton onClick={onDismiss} />
        </div>
      </div>
      {install.installing && install.percent !== null && (
        <ProgressBar percent={install.percent} label="Manager update progress" className="mt-2.5 h-1 bg-ta-raised" />
      )}
    </Banner>
  );
}
