import { type ReactNode, useEffect, useState } from "react";
import Button from "../components/ui/Button";
import ErrorBoundary from "../components/ui/ErrorBoundary";
import EmptyLibrary from "../features/library/components/EmptyLibrary";
import InstallAllButton from "../features/library/components/InstallAllButton";
import LibraryList from "../features/library/components/LibraryList";
import { useInstallAll } from "../features/library/hooks/useInstallAll";
import { browseList, myPluginsList, pendingList } from "../features/library/model/library";
import { LibraryStore } from "../features/library/model/libraryStore";
import SettingsView from "../features/settings/components/SettingsView";
import SupportView from "../features/support/components/SupportView";
import UpdateBanners from "../features/updates/components/UpdateBanners";
import UpdateOverlay from "../features/updates/components/UpdateOverlay";
import { usePeriodicUpdateCheck } from "../features/updates/hooks/usePeriodicUpdateCheck";
import { UpdateStore } from "../features/updates/model/updateStore";
import { useSignedIn } from "../lib/signedIn";
import { useStore } from "../lib/store";
import Header from "./Header";
import Sidebar from "./Sidebar";
import { TABS, type TabId } from "./tabs";

const plural = (n: number) => (n === 1 ? "" : "s");

/**
 * What a signed-in user sees: the sidebar, the header and the current tab's
 * view. Everything it holds (library, updates, tab) lives as long as the
 * sign-in; signing out discards it with its timers.
 */
export default function MainLayout({ onSignOut }: { onSignOut: () => void }) {
  const { session, user } = useSignedIn();
  const [updates] = useState(() => new UpdateStore());
  const [store] = useState(
    () =>
      new LibraryStore({
        authorizedFetch: (path) => session.authorizedFetch(path),
        // A load that outlives its sign-in must neither sign a later one out nor start an update.
        signOut: session.whileActive(onSignOut),
        onStartupLoad: session.whileActive((platform: string) => void updates.checkAndMaybeAutoUpdate(platform)),
      }),
  );
  const [settingsSaved, setSettingsSaved] = useState(false);
  const state = useStore(store);
  const [tab, setTab] = useState<TabId>("my-plugins");
  const installAll = useInstallAll(store);

  useEffect(() => {
    void store.init();
  }, [store]);

  usePeriodicUpdateCheck(updates, state.platform);

  const myPlugins = myPluginsList(state.library);
  const browse = browseList(state.library);
  const pending = pendingList(state.library, state.platform);
  const showsList = tab === "my-plugins" || tab === "browse";
  const subtitle =
    tab === "my-plugins"
      ? installAll.progress || `${myPlugins.length} plugin${plural(myPlugins.length)} in your library`
      : tab === "browse"
        ? `${browse.length} plugins available`
        : undefined;

  // Both plug-in tabs render the same list, so a slug's card keeps its state between them.
  const cards = {
    platform: state.platform,
    installPaths: state.installPaths,
    onInstalled: store.applyInstalled.bind(store),
    onUninstalled: store.applyUninstalled.bind(store),
    runCards: installAll.cards,
    onOwnAction: installAll.forget,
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
        platform={state.platform}
        fields={state.settingsForm}
        onFieldsChange={store.editSettingsForm}
        saved={settingsSaved}
        onSavedChange={setSettingsSaved}
        onFoldersChange={store.setInstallPaths}
        onError={store.showPageError}
      />
    );
  } else {
    tabView = (
      <SupportView managerVersion={state.managerVersion} platform={state.platform} machineId={state.machineId} />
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
            <InstallAllButton
              pendingCount={pending.length}
              state={installAll}
              busy={state.loading || state.refreshing}
              onPress={() => void installAll.run(pending)}
            />
          )}
          {showsList && (
            <Button
              look="headerOutlined"
              disabled={state.loading || state.refreshing}
              onClick={() => void store.init(true)}
            >
              {state.refreshing ? "Refreshing…" : "↺ Refresh"}
            </Button>
          )}
        </Header>
        <main className="flex-1 overflow-y-auto px-6 py-5">
          {/* A fault while drawing shows here, and the sidebar stays usable; another tab draws afresh. */}
          <ErrorBoundary name="main view" resetKey={tab}>
            <UpdateBanners updates={updates} appInstallInfo={state.appInstallInfo} />
            {state.pageError && (
              <p role="alert" className="selectable mb-4 text-[12px] text-red-700">
                {state.pageError}
              </p>
            )}
            {state.loading ? (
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
