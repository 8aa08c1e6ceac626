// What the main view uses of the manager's self-update and location checks.
export { default as UpdateBanners } from "./components/UpdateBanners";
export { default as UpdateOverlay } from "./components/UpdateOverlay";
export { usePeriodicUpdateCheck } from "./hooks/useUpdates";
export { UpdateStore } from "./model/updateStore";
