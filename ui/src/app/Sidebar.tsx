import { TABS, type TabId } from "./tabs";

interface SidebarProps {
  currentTab: TabId;
  onSelectTab: (tab: TabId) => void;
  /** Counts shown beside the tab labels that have one. */
  counts: Partial<Record<TabId, number>>;
  email: string;
  onSignOut: () => void;
}

const brandLine = "font-display text-[10px] font-bold tracking-[0.32em] uppercase";

export default function Sidebar({ currentTab, onSelectTab, counts, email, onSignOut }: SidebarProps) {
  return (
    <aside className="flex w-52 shrink-0 flex-col bg-ta-header text-white">
      <div className="px-5 pt-6 pb-5">
        <p className={`${brandLine} text-white/90`}>Tarnvale Audio</p>
        <p className={`${brandLine} mt-1 text-ta-teal`}>Download Manager</p>
      </div>
      <div className="h-px bg-white/10" />

      <nav className="flex flex-col gap-0.5 p-2">
        {TABS.map((tab) => {
          const active = tab.id === currentTab;
          const count = counts[tab.id];
          return (
            <button
              key={tab.id}
              type="button"
              aria-current={active ? "page" : undefined}
              onClick={() => onSelectTab(tab.id)}
              className={`flex w-full items-center justify-between rounded-md px-3 py-2 text-left text-[13px] transition-colors ${
                active
                  ? "bg-white/10 text-white"
                  : "text-ta-on-dark-tab hover:bg-white/5 hover:text-ta-on-dark-tab-hover"
              }`}
            >
              <span>{tab.label}</span>
              {count !== undefined && (
                <span className={`text-[10px] tabular-nums ${active ? "text-ta-teal" : "text-ta-on-dark-count"}`}>
                  {count}
                </span>
              )}
            </button>
          );
        })}
      </nav>

      <div className="mt-auto">
        <div className="h-px bg-white/10" />
        <div className="px-5 py-4">
          <p className="truncate text-[11px] text-ta-on-dark-email" title={email}>
            {email}
          </p>
          <button
            type="button"
            onClick={onSignOut}
            className="mt-2 text-[10px] tracking-[0.14em] text-ta-on-dark-sign-out uppercase transition-colors hover:text-ta-on-dark-sign-out-hover"
          >
            Sign Out
          </button>
        </div>
      </div>
    </aside>
  );
}
