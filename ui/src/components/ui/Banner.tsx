import type { ReactNode } from "react";

const tones = {
  teal: { box: "border-ta-teal/40 bg-ta-teal/10", title: "text-ta-teal-dk" },
  amber: { box: "border-amber-500/40 bg-amber-500/10", title: "text-amber-800" },
};

type Tone = keyof typeof tones;

/** A tinted box above the content of a view. `className` lays out what it holds. */
export default function Banner({ tone, className, children }: { tone: Tone; className?: string; children: ReactNode }) {
  const layout = className ? `${className} ` : "";
  return <div className={`mb-4 ${layout}rounded-lg border ${tones[tone].box} px-4 py-3`}>{children}</div>;
}

/** A banner's bold first line and the lines below it, taking the width left beside its buttons. */
export function BannerMessage({ tone, title, children }: { tone: Tone; title: string; children?: ReactNode }) {
  return (
    <div className="min-w-0 flex-1">
      <p className={`text-[12px] font-semibold ${tones[tone].title}`}>{title}</p>
      {children}
    </div>
  );
}
