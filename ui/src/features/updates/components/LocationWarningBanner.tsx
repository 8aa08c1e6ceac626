import Banner, { BannerMessage } from "../../../components/ui/Banner";
import type { LocationWarning } from "../model/locationWarning";
import DismissButton from "./DismissButton";

export default function LocationWarningBanner({
  warning,
  onDismiss,
}: {
  warning: LocationWarning;
  onDismiss: () => void;
}) {
  return (
    <Banner tone="amber" className="flex items-start gap-3">
      <BannerMessage tone="amber" title={warning.title}>
        <p className="selectable mt-0.5 text-[11px] text-ta-lo">{warning.text}</p>
      </BannerMessage>
      <DismissButton onClick={onDismiss} />
    </Banner>
  );
}
