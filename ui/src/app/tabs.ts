export type TabId = "my-plugins" | "browse" | "settings" | "support";

export interface Tab {
  id: TabId;
  label: string;
  title: string;
}

/** The sidebar's tabs, in order, with the header title each shows. */
export const TABS: readonly Tab[] = [
  { id: "my-plugins", label: "My Plugins", title: "My Plugins" },
  { id: "browse", label: "Browse All", title: "Browse All Plugins" },
  { id: "settings", label: "Settings", title: "Settings" },
  { id: "support", label: "Support", title: "Support" },
];
