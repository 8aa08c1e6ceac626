import Button from "../../../components/ui/Button";
import { installAllLabel, type InstallAllState, installAllTooltip } from "../model/installAll";

interface InstallAllButtonProps {
  /** How many entries a press would install. */
  pendingCount: number;
  state: InstallAllState;
  /** Loading or refreshing the library. */
  busy: boolean;
  onPress: () => void;
}

export default function InstallAllButton({ pendingCount, state, busy, onPress }: InstallAllButtonProps) {
  return (
    <Button
      look="header"
      title={installAllTooltip(pendingCount)}
      disabled={state.running || busy || pendingCount === 0}
      onClick={onPress}
    >
      {installAllLabel(pendingCount, state)}
    </Button>
  );
}
