import { useCallback, useState } from "react";
import Button from "../../../components/ui/Button";
import ProgressBar from "../../../components/ui/ProgressBar";
import type { InstalledPluginRecord, InstallPaths, PausedInstall } from "../../../lib/commandTable";
import { useSignedIn } from "../../../lib/signedIn";
import { useCountdown } from "../hooks/useCountdown";
import {
  type CardState,
  type CardUpdate,
  discardFromCard,
  IDLE_CARD,
  installFromCard,
  repairFromCard,
  revertFromCard,
  showInstalledFolder,
  stopInstall,
  uninstallFromCard,
} from "../model/cardActions";
import { type Badge, cardFacts, type InstalledTruth } from "../model/cardFacts";
import { canStop, statusLine, unpackedShare } from "../model/installActivity";
import type { RunCard } from "../model/installAll";
import { baseSlug, type LibraryEntry } from "../model/library";
import { pausedLine } from "../model/pausedInstalls";
import { releaseRefusal } from "../model/releaseRefusal";
import DowngradeDialog from "./DowngradeDialog";
import UninstallDialog from "./UninstallDialog";

export interface PluginCardProps {
  entry: LibraryEntry;
  platform: string;
  installPaths: InstallPaths;
  /** Called with the new record after an install. */
  onInstalled: (record: InstalledPluginRecord) => void;
  onUninstalled: () => void;
  /** This entry in the last "Install All" run: shown instead of the card's own state unless the card is busy. */
  runCard?: RunCard;
  /** Called when the card starts an action of its own, whose outcome then replaces the run's. */
  onOwnAction?: () => void;
  /** The download of this plug-in kept by a pause, if any. */
  paused?: PausedInstall;
  /** Removes that download; rejects with the native error text. */
  onDiscardPaused?: () => Promise<void>;
  /** Called once an install from the card has ended, however. */
  onInstallEnded?: () => void;
  /** What the background checks found of the installed files and the kept previous version. */
  truth?: InstalledTruth;
}

const badgeLook: Record<Badge, string> = {
  "Update Available": "bg-ta-teal/10 text-ta-teal-dk",
  Installed: "bg-green-100 text-green-800",
  "Files missing": "bg-red-100 text-red-800",
  "Files changed": "bg-amber-100 text-amber-800",
  "Not Installed": "border border-ta-border bg-ta-raised text-ta-lo",
};

/** The buttons that stop a running install, and how. */
const STOPS = [
  ["Pause", "pause"],
  ["Cancel", "cancel"],
] as const;

const chip = "rounded px-1.5 py-0.5 text-[9px] leading-none font-semibold tracking-[0.1em] uppercase";

/**
 * One plug-in of the library with its actions. Its own state (busy flags,
 * texts, progress) lives as long as the card is on screen; an "Install All"
 * run's state for it comes from the run's store.
 */
export default function PluginCard(props: PluginCardProps) {
  const { entry, platform, installPaths, onInstalled, onUninstalled, runCard, onOwnAction } = props;
  const { paused, onDiscardPaused, onInstallEnded, truth } = props;
  const { name } = entry.product;
  const { session } = useSignedIn();
  const [card, setCard] = useState<CardState>(IDLE_CARD);
  const update: CardUpdate = useCallback((change) => setCard((state) => ({ ...state, ...change })), []);
  const [confirmingUninstall, setConfirmingUninstall] = useState(false);
  const [confirmingDowngrade, setConfirmingDowngrade] = useState(false);
  const facts = cardFacts(entry, platform, installPaths, truth);
  const { installed: record } = entry;
  const { revertTo } = facts;
  const ownBusy = card.installing || card.uninstalling || card.reverting;
  const run = ownBusy ? undefined : runCard;
  const shown = run ?? card;
  const installing = card.installing || !!run?.installing;
  const busy = ownBusy || !!run?.queued || !!run?.installing;
  const phase = installing ? shown.phase : undefined;
  // The bar follows the download, then the unpacking.
  const unpacking = phase?.phase === "unpacking" ? unpackedShare(phase) : null;
  const progress = installing ? (unpacking ?? shown.percent) : null;
  const retrySecondsLeft = useCountdown(phase?.phase === "retrying" ? phase.seconds : null, phase);
  const line = statusLine(shown, installing, retrySecondsLeft);
  // Bytes per second mean something only while they arrive.
  const speed = installing && (!phase || phase.phase === "downloading") ? shown.speed : "";
  const pausedText = paused && !installing ? pausedLine(paused) : "";
  // The card's own question; a run's entries were asked about in the header.
  const spaceWarning = busy || run ? "" : card.spaceWarning;
  const refusal = installing ? null : releaseRefusal(shown.error);
  const downgrade = busy ? undefined : refusal?.downgrade;

  // What every installation from this card is given.
  const chain = { entry, session, platform, update, onInstalled, onEnded: onInstallEnded };
  const install = (spaceConfirmed = false, downgradeTo?: string) => {
    onOwnAction?.();
    void installFromCard({ ...chain, spaceConfirmed, downgradeTo });
  };
  const installOlder = (version: string) => {
    setConfirmingDowngrade(false);
    // The refusal came before any download, moments after the space was looked at.
    install(true, version);
  };
  const discard = () => {
    onOwnAction?.();
    if (onDiscardPaused) void discardFromCard(onDiscardPaused, update);
  };
  const repair = (record: InstalledPluginRecord) => {
    onOwnAction?.();
    const downloadable = facts.mainAction !== null;
    void repairFromCard({ ...chain, record, downloadable });
  };
  const revert = (record: InstalledPluginRecord, version: string) => {
    onOwnAction?.();
    void revertFromCard(record, version, update, onInstalled);
  };
  const uninstall = () => {
    setConfirmingUninstall(false);
    onOwnAction?.();
    void uninstallFromCard(entry.product.slug, update, onUninstalled);
  };
  const showFolder = () =>
    void showInstalledFolder(entry.installed, (error) => {
      onOwnAction?.();
      update({ status: "", error });
    });

  let mainButton = null;
  // A repair's own button says it is busy; the main one just waits.
  if (installing && !card.repairing) {
    mainButton = (
      <Button look="cardBusy" disabled aria-label={`Installing ${name}`}>
        Installing…
      </Button>
    );
  } else if (spaceWarning) {
    mainButton = (
      <>
        <Button look="card" onClick={() => install(true)} aria-label={`Install ${name} anyway`}>
          Install anyway
        </Button>
        <Button look="cardQuiet" onClick={() => update({ spaceWarning: undefined })} aria-label={`Cancel ${name}`}>
          Cancel
        </Button>
      </>
    );
  } else if (facts.mainAction) {
    // A kept download resumes: the vendor is asked for a fresh address, the native side goes on from it.
    const action = paused ? "Resume" : facts.mainAction;
    mainButton = (
      <Button
        look={action === "Reinstall" ? "cardOutlined" : "card"}
        disabled={busy}
        onClick={() => install()}
        aria-label={`${action} ${name}`}
      >
        {action}
      </Button>
    );
  }

  return (
    <li
      aria-label={name}
      className={`flex items-center gap-4 rounded-xl border p-4 shadow-card transition-colors ${
        facts.beta ? "border-amber-300 bg-amber-50" : "border-ta-border bg-ta-surface hover:bg-ta-raised"
      }`}
    >
      <div
        aria-hidden
        className={`flex size-14 shrink-0 items-center justify-center rounded-lg bg-linear-to-br font-display text-[18px] font-bold text-white ${
          facts.beta ? "from-amber-400 to-amber-600" : "from-ta-teal to-ta-avatar-end"
        }`}
      >
        {facts.initials}
      </div>

      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-2">
          <h2 className="font-display text-[15px] font-semibold text-ta-hi">{name}</h2>
          {facts.beta && (
            <span className={`${chip} border border-amber-300 bg-amber-100 text-amber-800`}>Beta Build</span>
          )}
          <span className={`${chip} ${badgeLook[facts.badge]}`}>{facts.badge}</span>
          {facts.formats.map((format) => (
            <span key={format} className={`${chip} border border-ta-border text-ta-lo`}>
              {format}
            </span>
          ))}
        </div>
        <p className="mt-1 inline-block text-[11px] text-ta-lo">{facts.versionLine}</p>
        {facts.size && (
          <span className="text-[11px] text-ta-lo">
            <span aria-hidden className="mx-1.5">
              ·
            </span>
            <span className="sr-only">download size </span>
            {facts.size}
          </span>
        )}
        {facts.folderShown && facts.shownPath && (
          <p className="selectable mt-0.5 truncate font-mono text-[10px] text-ta-dim" title={facts.shownPath}>
            {facts.shownPath}
          </p>
        )}
        {progress !== null && (
          <ProgressBar
            percent={progress}
            label={`${name} ${unpacking === null ? "download" : "unpacking"} progress`}
            className="mt-2 h-1 bg-ta-border"
          />
        )}
        {line && (
          <p className={`mt-1 text-[10px] ${line.error ? "selectable text-red-700" : "text-ta-teal-dk"}`}>
            {/* Announced when the text changes; the numbers beside it are not, or every step would be read out. */}
            <span role="status">{line.text}</span>
            {line.detail}
          </p>
        )}
        {refusal && (
          <p role="alert" className="mt-0.5 text-[10px] text-amber-800">
            {refusal.text}
          </p>
        )}
        {/* Not a live region: it changes with every measurement. */}
        {speed && <p className="mt-0.5 text-[10px] text-ta-lo tabular-nums">{speed}</p>}
        {pausedText && (
          <p className="mt-1 text-[10px] text-ta-mid">
            <span role="status">{pausedText}</span>
          </p>
        )}
        {spaceWarning && (
          <p role="alert" className="mt-1 text-[10px] text-amber-800">
            {spaceWarning}
          </p>
        )}
      </div>

      <div className="flex shrink-0 items-center gap-2">
        {facts.folderShown && (
          <Button look="cardQuiet" disabled={busy} onClick={showFolder} aria-label={`Show Folder ${name}`}>
            Show Folder
          </Button>
        )}
        {facts.uninstallable && (
          <Button
            look="cardDanger"
            disabled={busy}
            onClick={() => setConfirmingUninstall(true)}
            aria-label={`${card.uninstalling ? "Uninstalling" : "Uninstall"} ${name}`}
          >
            {card.uninstalling ? "Uninstalling…" : "Uninstall"}
          </Button>
        )}
        {record && revertTo && (
          <Button
            look="cardQuiet"
            disabled={busy}
            onClick={() => revert(record, revertTo)}
            aria-label={`Revert ${name} to v${revertTo}`}
          >
            {card.reverting ? "Reverting…" : `Revert to v${revertTo}`}
          </Button>
        )}
        {record && (facts.repairable || card.repairing) && (
          <Button
            look="card"
            disabled={busy}
            onClick={() => repair(record)}
            aria-label={`${card.repairing ? "Repairing" : "Repair"} ${name}`}
          >
            {card.repairing ? "Repairing…" : "Repair"}
          </Button>
        )}
        {pausedText && (
          <Button look="cardDanger" disabled={busy} onClick={discard} aria-label={`Discard ${name}`}>
            Discard
          </Button>
        )}
        {downgrade && (
          <Button
            look="cardQuiet"
            onClick={() => setConfirmingDowngrade(true)}
            aria-label={`Install Older Version of ${name}`}
          >
            Install Older Version…
          </Button>
        )}
        {canStop(phase) &&
          STOPS.map(([label, how]) => (
            <Button
              key={how}
              look="cardQuiet"
              onClick={() => stopInstall(entry.product.slug, how)}
              aria-label={`${label} ${name}`}
            >
              {label}
            </Button>
          ))}
        {mainButton}
      </div>
      {confirmingUninstall && (
        <UninstallDialog
          name={name}
          slug={baseSlug(record?.plugin_slug ?? entry.product.slug)}
          previousVersion={truth?.previousVersion}
          onConfirm={uninstall}
          onCancel={() => setConfirmingUninstall(false)}
        />
      )}
      {confirmingDowngrade && downgrade && (
        <DowngradeDialog
          name={name}
          installed={downgrade.installed}
          offered={downgrade.offered}
          onConfirm={() => installOlder(downgrade.offered)}
          onCancel={() => setConfirmingDowngrade(false)}
        />
      )}
    </li>
  );
}
