import type { ReactNode } from "react";

interface HeaderProps {
  title: string;
  subtitle?: string;
  /** Buttons at the right end. */
  children?: ReactNode;
}

export default function Header({ title, subtitle, children }: HeaderProps) {
  return (
    <header className="flex items-center justify-between gap-4 border-b border-ta-border bg-ta-surface px-6 py-4">
      <div className="min-w-0">
        <h1 className="font-display text-[18px] font-semibold text-ta-hi">{title}</h1>
        {subtitle && <p className="mt-0.5 text-[11px] text-ta-lo">{subtitle}</p>}
      </div>
      {children && <div className="flex shrink-0 items-center gap-2">{children}</div>}
    </header>
  );
}
