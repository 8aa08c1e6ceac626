import { useEffect } from "react";
import Banner, { BannerMessage } from "../../../components/ui/Banner";
import { useStore } from "../../../lib/store";
import { locationWarning } from "../model/locationWarning";
import type { UpdateStore } from "../model/updateStore";
import LocationWarningBanner from "./LocationWarningBanner";
import DismissButton from "./DismissButton";
import UpdateBanner from "./UpdateBanner";

/** The top of the content area: a failed update check, the update banner, then the location warning. */
export default function UpdateBanners({ updates }: { updates: UpdateStore }) {
  const state = useStore(updates);
  const warning = state.locationDismissed ? null : locationWarning(state.appInstallInfo);
  const checkErrorShown = state.checkError !== "";
  const bannerShown = state.offered !== null && !state.bannerDismissed;
  const warningShown = warning !== null;
  const overlayShown = state.overlay !== null;

  // Escape does what a "✕" does, one banner per press, the top one first; not
  // while the overlay covers the page.
  useEffect(() => {
    if (overlayShown || !(checkErrorShown || bannerShown || warningShown)) return;
    function dismissTopBanner(event: KeyboardEvent) {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      if (checkErrorShown) updates.dismissCheckError();
      else if (bannerShown) updates.dismissBanner();
      else updates.dismissLocationWarning();
    }
    document.addEventListener("keydown", dismissTopBanner);
    return () => document.removeEventListener("keydown", dismissTopBanner);
  }, [updates, overlayShown, checkErrorShown, bannerShown, warningShown]);
  return (
    <>
      {state.checkError && (
        <Banner tone="amber" className="flex items-start gap-3">
          <div role="alert" className="selectable min-w-0 flex-1">
            <BannerMessage tone="amber" title={state.checkError} />
          </div>
          <DismissButton onClick={updates.dismissCheckError} />
        </Banner>
      )}
      {state.offered && !state.bannerDismissed && (
        <UpdateBanner
          info={state.offered}
          install={state.bannerInstall}
          onUpdateNow={() => void updates.installFromBanner()}
          onDismiss={updates.dismissBanner}
        />
      )}
      {warning && <LocationWarningBanner warning={warning} onDismiss={updates.dismissLocationWarning} />}
    </>
  );
}
