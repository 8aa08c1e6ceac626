import Button from "../../../components/ui/Button";
import { installAllLabel, type InstallAllState, installAllTooltip } from "../model/installAll";

interface InstallAllBarProps {
  /** How many entries a press would install. */
  pendingCount: number;
  state: InstallAllState;
  /** Loading or refreshing the library. */
  busy: boolean;
  onPress: () => void;
  onCancelAll: () => void;
  /** The answers to the space warning: install all the same, or not. */
  onConfirm: () => void;
  onDismiss: () => void;
}

/** "Install All" in the header, "Cancel All" while it runs, and its question when the disks look short of space. */
export default function InstallAllBar(props: InstallAllBarProps) {
  const { pendingCount, state, busy, onPress, onCancelAll, onConfirm, onDismiss } = props;
  if (state.spaceWarning) {
    return (
      <>
        <p role="alert" className="text-[11px] text-amber-800">
          {state.spaceWarning}
        </p>
        <Button look="header" onClick={onConfirm}>
          Install anyway
        </Button>
        <Button look="headerOutlined" onClick={onDismiss}>
          Cancel
        </Button>
      </>
    );
  }
  return (
    <>
      <Button
        look="header"
        title={installAllTooltip(pendingCount)}
        disabled={state.running || busy || pendingCount === 0}
        onClick={onPress}
      >
        {installAllLabel(pendingCount, state)}
      </Button>
      {state.running && (
        <Button look="headerOutlined" disabled={state.cancelling} onClick={onCancelAll}>
          {state.cancelling ? "Cancelling…" : "Cancel All"}
        </Button>
      )}
    </>
  );
}
