// The facts a support message carries about this copy and machine, kept for the
// whole sign-in as the library load learns them.
import { callCommand } from "../../../lib/commands";
import { Store } from "../../../lib/store";

export interface SupportState {
  /** Empty until the native side tells it, and while it cannot. */
  managerVersion: string;
  /** Empty until a library load has read it. */
  machineId: string;
}

export class SupportStore extends Store<SupportState> {
  constructor() {
    super({ managerVersion: "", machineId: "" });
  }

  setMachineId = (machineId: string): void => this.update({ machineId });

  /** Asks the native side for the manager's version; when it cannot tell, the version stays as it was. */
  async readManagerVersion(): Promise<void> {
    try {
      this.update({ managerVersion: await callCommand("get_manager_version") });
    } catch {
      // Kept as it was; Support shows "Unknown" while it is empty.
    }
  }
}
