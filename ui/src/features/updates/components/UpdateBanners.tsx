import { useEffect } from "react";
import type { AppInstallInfo } from "../../../lib/commands";
import { useStore } from "../../../lib/store";
import { locationWarning } from "../model/locationWarning";
import type { UpdateStore } from "../model/updateStore";
import LocationWarningBanner from "./LocationWarningBanner";
import UpdateBanner from "./UpdateBanner";

interface UpdateBannersProps {
  updates: UpdateStore;
  /** Where the running copy lives, from the library load; absent until it answers. */
  appInstallInfo: AppInstallInfo | null;
}

/** The top of the content area: the update banner, then the location warning. */
export default function UpdateBanners({ updates, appInstallInfo }: UpdateBannersProps) {
  const state = useStore(updates);
  const warning = state.locationDismissed ? null : locationWarning(appInstallInfo);
  const bannerShown = state.offered !== null && !state.bannerDismissed;
  const warningShown = warning !== null;
  const overlayShown = state.overlay !== null;

  // Escape does what a "✕" does, one banner per press, the top one first; not
  // while the overlay covers the page.
  useEffect(() => {
    if (overlayShown || !(bannerShown || warningShown)) return;
    function dismissTopBanner(event: KeyboardEvent) {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      if (bannerShown) updates.dismissBanner();
      else updates.dismissLocationWarning();
    }
    document.addEventListener("keydown", dismissTopBanner);
    return () => document.removeEventListener("keydown", dismissTopBanner);
  }, [updates, overlayShown, bannerShown, warningShown]);
  return (
    <>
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
