// Sizes, speeds and durations as the page writes them: decimal units, as disks
// and download pages count them (1.2 GB is 1.2e9 bytes).

const UNITS = ["B", "kB", "MB", "GB", "TB"];

/** "512 B", "1.2 GB", "245 MB": one decimal below 100 of a unit, whole numbers above. */
export function formatBytes(bytes: number): string {
  let value = Math.max(bytes, 0);
  let unit = 0;
  while (unit < UNITS.length - 1 && Number(shown(value, unit)) >= 1000) {
    value /= 1000;
    unit++;
  }
  return `${shown(value, unit)} ${UNITS[unit]}`;
}

/** "12.3 MB/s": a transfer rate in the units of `formatBytes`. */
export function formatSpeed(bytesPerSecond: number): string {
  return `${formatBytes(bytesPerSecond)}/s`;
}

function shown(value: number, unit: number): string {
  return unit === 0 || value >= 99.95 ? String(Math.round(value)) : value.toFixed(1);
}

/** "45 s", "2 min", "1 h 5 min": seconds under a minute, then whole minutes. */
export function formatDuration(seconds: number): string {
  const wholeSeconds = Math.ceil(seconds);
  if (wholeSeconds < 60) return `${Math.max(1, wholeSeconds)} s`;
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `${minutes} min`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest ? `${hours} h ${rest} min` : `${hours} h`;
}
