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
    <button
      type="button"
      title={installAllTooltip(pendingCount)}
      disabled={state.running || busy || pendingCount === 0}
      onClick={onPress}
      className="rounded-md bg-ta-teal px-3 py-1.5 text-[10px] tracking-[0.14em] text-white uppercase transition-colors enabled:hover:bg-ta-teal-dk disabled:opacity-40"
    >
      {installAllLabel(pendingCount, state)}
    </button>
  );
}
