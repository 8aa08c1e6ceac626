import { type ReactNode, useEffect, useState, useSyncExternalStore } from "react";
import { type SignInRecord, TOKEN_REFRESH_INTERVAL_MS, TokenSession } from "../../lib/session";
import SettingsView from "../settings/SettingsView";
import SupportView from "../support/SupportView";
import { UpdateBanners, UpdateOverlay, UpdateStore, usePeriodicUpdateCheck } from "../updates";
import EmptyLibrary from "./components/EmptyLibrary";
import Header from "./components/Header";
import InstallAllButton from "./components/InstallAllButton";
import LibraryList from "./components/LibraryList";
import Sidebar from "./components/Sidebar";
import { useInstallAll } from "./hooks/useInstallAll";
import { browseList, myPluginsList, pendingList } from "./model/library";
import { LibraryStore } from "./model/libraryStore";
import { TABS, type TabId } from "./tabs";

interface MainViewProps {
  auth: SignInRecord;
  /** Called with the record that replaces the current one after a token refresh. */
  onAuthChange: (auth: SignInRecord) => void;
  onLogout: () => void;
}

const plural = (n: number) => (n === 1 ? "" : "s");

/**
 * What a signed-in user sees. Everything it holds (tokens, library, tab) lives
 * as long as the sign-in; signing out discards it with its timers.
 */
export default function MainView({ auth, onAuthChange, onLogout }: MainViewProps) {
  const [session] = useState(() => new TokenSession(auth, onAuthChange));
  const [updates] = useState(() => new UpdateStore());
  const [store] = useState(
    () =>
      new LibraryStore({
        authorizedFetch: (path) => session.authorizedFetch(path),
        signOut: onLogout,
        onStartupLoad: (platform) => void updates.checkAndMaybeAutoUpdate(platform),
      }),
  );
  const [settingsSaved, setSettingsSaved] = useState(false);
  const state = useSyncExternalStore(store.subscribe, store.getState);
  const [tab, setTab] = useState<TabId>("my-plugins");
  const installAll = useInstallAll(store, session);

  useEffect(() => {
    void store.init();
  }, [store]);

  useEffect(() => {
    const timer = setInterval(() => void session.refreshAccessToken(), TOKEN_REFRESH_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [session]);

  usePeriodicUpdateCheck(updates, state.platform);

  const myPlugins = myPluginsList(state.library);
  const pending = pendingList(state.library, state.platform);
  const showsList = tab === "my-plugins" || tab === "browse";
  const subtitle =
    tab === "my-plugins"
      ? installAll.progress || `${myPlugins.length} plugin${plural(myPlugins.length)} in your library`
      : tab === "browse"
        ? `${state.library.length} plugins available`
        : undefined;

  // Both plug-in tabs render the same list, so a slug's card keeps its state between them.
  const cards = {
    auth,
    platform: state.platform,
    installPaths: state.installPaths,
    onInstalled: store.applyInstalled.bind(store),
    onUninstalled: store.applyUninstalled.bind(store),
  };
  let tabView: ReactNode = null;
  if (tab === "my-plugins") {
    tabView = myPlugins.length ? (
      <LibraryList entries={myPlugins} {...cards} />
    ) : (
      <EmptyLibrary onBrowse={() => setTab("browse")} />
    );
  } else if (tab === "browse") {
    tabView = <LibraryList entries={browseList(state.library)} {...cards} />;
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
      <SupportView auth={auth} managerVersion={state.managerVersion} platform={state.platform} machineId={state.machineId} />
    );
  }

  return (
    <div className="flex h-screen overflow-hidden">
      <Sidebar
        currentTab={tab}
        onSelectTab={setTab}
        counts={{ "my-plugins": myPlugins.length }}
        email={auth.user?.email ?? ""}
        onSignOut={onLogout}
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
            <button
              type="button"
              disabled={state.loading || state.refreshing}
              onClick={() => void store.init(true)}
              className="rounded-md border border-ta-border px-3 py-1.5 text-[10px] tracking-[0.14em] text-ta-lo uppercase transition-colors enabled:hover:border-ta-teal enabled:hover:text-ta-teal disabled:opacity-40"
            >
              {state.refreshing ? "Refreshing…" : "↺ Refresh"}
            </button>
          )}
        </Header>
        <main className="flex-1 overflow-y-auto px-6 py-5">
          <UpdateBanners updates={updates} appInstallInfo={state.appInstallInfo} />
          {state.pageError && <p className="mb-4 text-[12px] text-red-600">{state.pageError}</p>}
          {!state.loading && tabView}
        </main>
      </div>
      <UpdateOverlay updates={updates} />
    </div>
  );
}
