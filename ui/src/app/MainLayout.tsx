import { type ReactNode, useEffect, useState, useSyncExternalStore } from "react";
import Button from "../components/ui/Button";
import ErrorBoundary from "../components/ui/ErrorBoundary";
import EmptyLibrary from "../features/library/components/EmptyLibrary";
import InstallAllBar from "../features/library/components/InstallAllBar";
import LibraryList from "../features/library/components/LibraryList";
import { useInstallAll } from "../features/library/hooks/useInstallAll";
import { useInstalledChecks } from "../features/library/hooks/useInstalledChecks";
import { usePausedInstalls } from "../features/library/hooks/usePausedInstalls";
import { browseList, myPluginsList, pendingList } from "../features/library/model/library";
import SettingsView from "../features/settings/components/SettingsView";
import SupportView from "../features/support/components/SupportView";
import UpdateBanners from "../features/updates/components/UpdateBanners";
import UpdateOverlay from "../features/updates/components/UpdateOverlay";
import { usePeriodicUpdateCheck } from "../features/updates/hooks/usePeriodicUpdateCheck";
import { useSignedIn } from "../lib/signedIn";
import { useStore } from "../lib/store";
import Header from "./Header";
import Sidebar from "./Sidebar";
import { createSignedInStores } from "./signedInStores";
import { TABS, type TabId } from "./tabs";

const plural = (n: number) => (n === 1 ? "" : "s");

/**
 * What a signed-in user sees: the sidebar, the header and the current tab's
 * view. Everything it holds (the features' stores, the error line, the tab)
 * lives as long as the sign-in; signing out discards it with its timers.
 */
export default function MainLayout({ onSignOut }: { onSignOut: () => void }) {
  const { session, user } = useSignedIn();
  // One line of red text above the tab view: a failed load or save; a successful one clears it.
  const [pageError, setPageError] = useState("");
  const [{ library, settings, support, updates, verifyAll }] = useState(() =>
    createSignedInStores({ session, onSignOut, showError: setPageError }),
  );
  const libraryState = useStore(library);
  const settingsState = useStore(settings);
  const supportState = useStore(support);
  // Only the summary: Verify All's progress redraws its own panel, not the whole layout.
  const verifySummary = useSyncExternalStore(verifyAll.subscribe, () => verifyAll.getState().summary);
  const [tab, setTab] = useState<TabId>("my-plugins");
  const paused = usePausedInstalls(library);
  const pausedState = useStore(paused);
  const installAll = useInstallAll(library, paused);
  const checks = useStore(useInstalledChecks(library));

  useEffect(() => {
    void library.init();
  }, [library]);

  usePeriodicUpdateCheck(updates, libraryState.platform);

  const myPlugins = myPluginsList(libraryState.library);
  const browse = browseList(libraryState.library);
  const pending = pendingList(libraryState.library, libraryState.platform);
  const showsList = tab === "my-plugins" || tab === "browse";
  const subtitle =
    tab === "my-plugins"
      ? installAll.progress || `${myPlugins.length} plugin${plural(myPlugins.length)} in your library`
      : tab === "browse"
        ? `${browse.length} plugins available`
        : undefined;

  // Both plug-in tabs render the same list, so a slug's card keeps its state between them.
  const cards = {
    platform: libraryState.platform,
    installPaths: settingsState.installPaths,
    onInstalled: library.applyInstalled.bind(library),
    onUninstalled: library.applyUninstalled.bind(library),
    runCards: installAll.cards,
    onOwnAction: installAll.forget,
    paused: pausedState.paused,
    onDiscardPaused: paused.discard,
    onInstallEnded: paused.read,
    checks,
  };
  let tabView: ReactNode;
  if (tab === "my-plugins") {
    tabView = myPlugins.length ? (
      <LibraryList entries={myPlugins} {...cards} />
    ) : (
      <EmptyLibrary onBrowse={() => setTab("browse")} />
    );
  } else if (tab === "browse") {
    tabView = <LibraryList entries={browse} {...cards} />;
  } else if (tab === "settings") {
    tabView = (
      <SettingsView
        platform={libraryState.platform}
        fields={settingsState.form}
        onFieldsChange={settings.editForm}
        saved={settingsState.saved}
        onSavedChange={settings.setSaved}
        onFoldersChange={(installPaths) => {
          settings.setInstallPaths(installPaths);
          setPageError("");
        }}
        onError={setPageError}
        verifyAll={verifyAll}
      />
    );
  } else {
    tabView = (
      <SupportView
        managerVersion={supportState.managerVersion}
        platform={libraryState.platform}
        machineId={supportState.machineId}
        verifySummary={verifySummary}
      />
    );
  }

  return (
    <div className="flex h-screen overflow-hidden">
      <Sidebar
        currentTab={tab}
        onSelectTab={setTab}
        counts={{ "my-plugins": myPlugins.length }}
        email={user?.email ?? ""}
        onSignOut={onSignOut}
      />
      <div className="flex min-w-0 flex-1 flex-col">
        <Header title={TABS.find(({ id }) => id === tab)!.title} subtitle={subtitle}>
          {tab === "my-plugins" && (
            <InstallAllBar
              pendingCount={pending.length}
              state={installAll}
              busy={libraryState.loading || libraryState.refreshing}
              onPress={() => void installAll.request(pending)}
              onCancelAll={installAll.cancelAll}
              onConfirm={() => void installAll.confirm()}
              onDismiss={installAll.dismiss}
            />
          )}
          {showsList && (
            <Button
              look="headerOutlined"
              disabled={libraryState.loading || libraryState.refreshing}
              onClick={() => void library.init(true)}
            >
              {libraryState.refreshing ? "Refreshing…" : "↺ Refresh"}
            </Button>
          )}
        </Header>
        <main className="flex-1 overflow-y-auto px-6 py-5">
          {/* A fault while drawing shows here, and the sidebar stays usable; another tab draws afresh. */}
          <ErrorBoundary name="main view" resetKey={tab}>
            <UpdateBanners updates={updates} />
            {pageError && (
              <p role="alert" className="selectable mb-4 text-[12px] text-red-700">
                {pageError}
              </p>
            )}
            {libraryState.loading ? (
              <p role="status" className="py-16 text-center text-[13px] text-ta-mid">
                Loading your library…
              </p>
            ) : (
              tabView
            )}
          </ErrorBoundary>
        </main>
      </div>
      <UpdateOverlay updates={updates} />
    </div>
  );
}
