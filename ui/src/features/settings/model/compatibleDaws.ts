import { isMacPlatform } from "../../../lib/platform";

export interface DawRow {
  host: string;
  formats: string;
}

// Formats per host on macOS and elsewhere; null: the host does not run there.
const DAWS: readonly { host: string; mac: string; other: string | null }[] = [
  { host: "Ableton Live", mac: "VST3, AU", other: "VST3" },
  { host: "Logic Pro", mac: "AU", other: null },
  { host: "Cubase / Nuendo", mac: "VST3", other: "VST3" },
  { host: "Studio One", mac: "VST3, AU", other: "VST3" },
  { host: "Reaper", mac: "VST3, AU", other: "VST3" },
  { host: "FL Studio", mac: "VST3", other: "VST3" },
  { host: "Bitwig Studio", mac: "VST3", other: "VST3" },
  { host: "Pro Tools", mac: "AAX (coming soon)", other: "AAX (coming soon)" },
];

/** The audio hosts our plug-ins run in on this platform, with the formats each loads. */
export function compatibleDaws(platform: string): DawRow[] {
  const mac = isMacPlatform(platform);
  return DAWS.flatMap(({ host, ...formats }) => {
    const shown = mac ? formats.mac : formats.other;
    return shown === null ? [] : [{ host, formats: shown }];
  });
}
