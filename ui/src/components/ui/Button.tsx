import type { ComponentProps } from "react";

// The action of a form: filled, with the wide letter spacing of the field labels.
const formAction =
  "rounded-md border border-ta-teal-dk bg-ta-teal-dk text-[11px] font-semibold tracking-[0.2em] text-white uppercase transition enabled:hover:brightness-90 disabled:opacity-50";
// The small buttons of the header and the banners.
const compact = "rounded-md px-3 py-1.5 text-[10px] tracking-[0.14em] uppercase transition";
// The buttons of a plug-in card; the outlined ones light up teal under the pointer.
const card = "rounded-md px-3 py-1.5 text-[11px] tracking-[0.08em] uppercase transition";
const cardOutlined = `${card} border border-ta-border enabled:hover:border-ta-teal enabled:hover:text-ta-teal-dk disabled:opacity-50`;

const looks = {
  /** Save Paths, Send Message. */
  primary: `${formAction} px-4 py-2`,
  /** Sign In: as wide as the form. */
  primaryWide: `${formAction} w-full py-2.5`,
  /** The update banner's action. */
  banner: `${compact} border border-ta-teal-dk bg-ta-teal-dk font-semibold text-white enabled:hover:brightness-90 disabled:opacity-60`,
  /** The header's main action. */
  header: `${compact} bg-ta-teal-dk text-white enabled:hover:brightness-90 disabled:opacity-40`,
  headerOutlined: `${compact} border border-ta-border text-ta-lo enabled:hover:border-ta-teal enabled:hover:text-ta-teal-dk disabled:opacity-40`,
  /** A card's Install or Update. */
  card: `${card} bg-ta-teal-dk text-white enabled:hover:brightness-90 disabled:opacity-50`,
  /** A card's main action while its install runs. */
  cardBusy: `${card} cursor-not-allowed bg-ta-teal/40 text-white`,
  /** A card's Reinstall. */
  cardOutlined: `${cardOutlined} text-ta-mid`,
  /** A card's Show Folder. */
  cardQuiet: `${cardOutlined} text-ta-lo`,
  /** A card's Uninstall. */
  cardDanger: `${card} border border-red-200 text-red-700 enabled:hover:bg-red-50 disabled:opacity-50`,
};

interface ButtonProps extends ComponentProps<"button"> {
  look: ButtonLook;
  /** Spacing around the button; its look comes from `look`. */
  className?: string;
}

export type ButtonLook = keyof typeof looks;

/** A button with one of the page's shared looks; a plain button unless `type` says otherwise. */
export default function Button({ look, className, type = "button", ...attributes }: ButtonProps) {
  return <button type={type} {...attributes} className={className ? `${className} ${looks[look]}` : looks[look]} />;
}
