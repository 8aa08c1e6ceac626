import { useCallback, useState } from "react";
import Button from "../../../components/ui/Button";
import ProgressBar from "../../../components/ui/ProgressBar";
import type { InstalledPluginRecord, InstallPaths } from "../../../lib/commandTable";
import { useSignedIn } from "../../../lib/signedIn";
import {
  type CardState,
  type CardUpdate,
  IDLE_CARD,
  installFromCard,
  showInstalledFolder,
  uninstallFromCard,
} from "../model/cardActions";
import { type Badge, cardFacts } from "../model/cardFacts";
import type { RunCard } from "../model/installAll";
import type { LibraryEntry } from "../model/library";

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
}

const badgeLook: Record<Badge, string> = {
  "Update Available": "bg-ta-teal/10 text-ta-teal-dk",
  Installed: "bg-green-100 text-green-800",
  "Not Installed": "border border-ta-border bg-ta-raised text-ta-lo",
};

const chip = "rounded px-1.5 py-0.5 text-[9px] leading-none font-semibold tracking-[0.1em] uppercase";

/**
 * One plug-in of the library with its actions. Its own state (busy flags,
 * texts, progress) lives as long as the card is on screen; an "Install All"
 * run's state for it comes from the run's store.
 */
export default function PluginCard(props: PluginCardProps) {
  const { entry, platform, installPaths, onInstalled, onUninstalled, runCard, onOwnAction } = props;
  const { session } = useSignedIn();
  const [card, setCard] = useState<CardState>(IDLE_CARD);
  const update: CardUpdate = useCallback((change) => setCard((state) => ({ ...state, ...change })), []);
  const facts = cardFacts(entry, platform, installPaths);
  const ownBusy = card.installing || card.uninstalling;
  const run = ownBusy ? undefined : runCard;
  const shown = run ?? card;
  const installing = card.installing || !!run?.installing;
  const busy = ownBusy || !!run?.queued || !!run?.installing;
  const progress = installing ? shown.percent : null;

  const install = () => {
    onOwnAction?.();
    void installFromCard({ entry, session, platform, update, onInstalled });
  };
  const uninstall = () => {
    onOwnAction?.();
    void uninstallFromCard(entry.product.slug, update, onUninstalled);
  };
  const showFolder = () =>
    void showInstalledFolder(entry.installed, (error) => {
      onOwnAction?.();
      update({ status: "", error });
    });

  let mainButton = null;
  if (installing) {
    mainButton = (
      <Button look="cardBusy" disabled aria-label={`Installing ${entry.product.name}`}>
        Installing…
      </Button>
    );
  } else if (facts.mainAction) {
    mainButton = (
      <Button
        look={facts.mainAction === "Reinstall" ? "cardOutlined" : "card"}
        disabled={busy}
        onClick={install}
        aria-label={`${facts.mainAction} ${entry.product.name}`}
      >
        {facts.mainAction}
      </Button>
    );
  }

  return (
    <li
      aria-label={entry.product.name}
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
          <h2 className="font-display text-[15px] font-semibold text-ta-hi">{entry.product.name}</h2>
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
        <p className="mt-1 text-[11px] text-ta-lo">{facts.versionLine}</p>
        {facts.folderShown && facts.shownPath && (
          <p className="selectable mt-0.5 truncate font-mono text-[10px] text-ta-dim" title={facts.shownPath}>
            {facts.shownPath}
          </p>
        )}
        {progress !== null && (
          <ProgressBar
            percent={progress}
            label={`${entry.product.name} download progress`}
            className="mt-2 h-1 bg-ta-border"
          />
        )}
        {(shown.error || shown.status) && (
          <p className={`mt-1 text-[10px] ${shown.error ? "selectable text-red-700" : "text-ta-teal-dk"}`}>
            {/* Announced when the text changes; the percent beside it is not, or every step would be read out. */}
            <span role="status">{shown.error || shown.status}</span>
            {progress !== null && ` (${Math.round(progress)}%)`}
          </p>
        )}
      </div>

      <div className="flex shrink-0 items-center gap-2">
        {facts.folderShown && (
          <Button
            look="cardQuiet"
            disabled={busy}
            onClick={showFolder}
            aria-label={`Show Folder ${entry.product.name}`}
          >
            Show Folder
          </Button>
        )}
        {facts.uninstallable && (
          <Button
            look="cardDanger"
            disabled={busy}
            onClick={uninstall}
            aria-label={`${card.uninstalling ? "Uninstalling" : "Uninstall"} ${entry.product.name}`}
          >
            {card.uninstalling ? "Uninstalling…" : "Uninstall"}
          </Button>
        )}
        {mainButton}
      </div>
    </li>
  );
}
