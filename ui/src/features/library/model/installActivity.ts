// What a card shows of an install while it runs, beside its status text: the
// download's percent and speed, and the phase the native install reports.
import type { DownloadProgress, InstallStatus } from "../../../lib/commandTable";
import { coalesceToFrames } from "../../../lib/frames";
import { formatDuration, formatSpeed } from "../../../lib/units";

export interface InstallActivity {
  /** The latest progress percent; null when none is known. */
  percent: number | null;
  /** The latest phase the native install reported; absent until it reports one. */
  phase?: InstallStatus;
  /** "12.4 MB/s · 2 min left" while downloading; absent or empty until a speed is known. */
  speed?: string;
}

/** What an install that ended leaves of its activity: nothing. */
export const ENDED_ACTIVITY: InstallActivity = { percent: null, phase: undefined, speed: undefined };

/** How far each new measurement moves the shown speed: it follows a change within seconds without jumping at one slow chunk. */
const SMOOTHING = 0.3;
/** Each measurement spans at least this long, so the timing of single chunks does not show as speed. */
const MEASURE_MS = 500;

/** The smoothed speed of a download and the time it has left, from its progress messages. */
export class TransferMeter {
  private mark: { bytes: number; at: number } | null = null;
  private rate: number | null = null;

  /** Takes the bytes received by a moment (ms) and answers the line to show, empty until a speed is known. */
  sample(received: number, total: number | null, at: number): string {
    // A download that started over from zero begins a new measurement.
    if (!this.mark || received < this.mark.bytes) this.mark = { bytes: received, at };
    else if (at - this.mark.at >= MEASURE_MS) {
      const measured = ((received - this.mark.bytes) * 1000) / (at - this.mark.at);
      this.rate = this.rate === null ? measured : this.rate + SMOOTHING * (measured - this.rate);
      this.mark = { bytes: received, at };
    }
    if (!this.rate) return "";
    const speed = formatSpeed(this.rate);
    if (total === null || total <= received) return speed;
    return `${speed} · ${formatDuration((total - received) / this.rate)} left`;
  }

  /** The connection dropped: the time until it is back says nothing about the speed. */
  restart(): void {
    this.mark = null;
  }
}

export interface InstallTracker {
  onPercent(percent: number | null): void;
  onTransfer(message: DownloadProgress): void;
  onPhase(status: InstallStatus): void;
  /** Drops what is not yet applied; later reports are ignored. */
  stop(): void;
}

/**
 * The install chain's progress callbacks for one install. Progress comes once
 * per downloaded chunk, so what they report is applied at most once per frame.
 */
export function trackInstall(apply: (change: Partial<InstallActivity>) => void, now = Date.now): InstallTracker {
  const meter = new TransferMeter();
  let pending: Partial<InstallActivity> = {};
  const frames = coalesceToFrames<void>(() => {
    const change = pending;
    pending = {};
    apply(change);
  });
  const push = (change: Partial<InstallActivity>) => {
    pending = { ...pending, ...change };
    frames.push();
  };
  return {
    onPercent: (percent) => push({ percent }),
    onTransfer: ({ received_bytes, total_bytes }) => push({ speed: meter.sample(received_bytes, total_bytes, now()) }),
    onPhase: (status) => {
      if (status.phase === "retrying") meter.restart();
      push({ phase: status });
    },
    stop: frames.stop,
  };
}

/** A card's status line: `text` is announced, `detail` (numbers that change as it runs) is shown beside it. */
export interface StatusLine {
  text: string;
  detail: string;
  error: boolean;
}

/**
 * The line under a card's version: its error, else while it installs the phase
 * the native side reports, else its status text; while downloading with the
 * percent, as in "Downloading… (42%)". Null when there is nothing to say.
 */
export function statusLine(
  shown: InstallActivity & { status: string; error: string },
  installing: boolean,
  retrySecondsLeft: number | null,
): StatusLine | null {
  if (shown.error) return { text: shown.error, detail: "", error: true };
  const percent = installing && shown.percent !== null ? ` (${Math.round(shown.percent)}%)` : "";
  const line = installing && shown.phase ? phaseLine(shown.phase, percent, retrySecondsLeft) : [shown.status, percent];
  return line[0] ? { text: line[0], detail: line[1], error: false } : null;
}

function phaseLine(status: InstallStatus, percent: string, retrySecondsLeft: number | null): [string, string] {
  switch (status.phase) {
    case "downloading":
      return ["Downloading…", percent];
    case "retrying":
      return ["Connection lost — retrying", retrySecondsLeft ? ` in ${retrySecondsLeft} s` : "…"];
    case "verifying":
      return ["Verifying…", ""];
    case "waiting":
      return ["Waiting to install…", ""];
    case "unpacking": {
      const done = unpackedShare(status);
      return ["Unpacking…", done === null ? "" : ` ${done} %`];
    }
    case "installing":
      return [status.bundle ? `Installing ${status.bundle}…` : "Installing…", ""];
  }
}

/** Whole percent unpacked, by bytes where they are known, else by entries. */
export function unpackedShare({ bytesDone, bytesTotal, entriesDone, entriesTotal }: InstallStatus): number | null {
  const [done, total] = bytesTotal ? [bytesDone, bytesTotal] : [entriesDone, entriesTotal];
  if (!total || done === null) return null;
  return Math.min(100, Math.floor((done / total) * 100));
}

/** Whether the user may still stop the install: until its bundles start being placed. */
export function canStop(phase: InstallStatus | undefined): boolean {
  return !!phase && phase.phase !== "installing";
}
