import type { LibraryEntry } from "../model/library";

// One plain row per entry: its name and whether it is installed.
export default function LibraryList({ entries }: { entries: LibraryEntry[] }) {
  return (
    <ul>
      {entries.map(({ product, installed }) => (
        <li key={product.slug} className="flex items-baseline justify-between border-b border-ta-border py-2">
          <span className="text-[13px]">{product.name}</span>
          <span className="text-[11px] text-ta-lo">{installed?.version ? `Installed v${installed.version}` : "Not installed"}</span>
        </li>
      ))}
    </ul>
  );
}
