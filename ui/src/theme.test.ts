// @vitest-environment node
// The theme's colours against the brand palette: a colour keeps the brand's
// value unless what is read in it falls short of WCAG contrast (4.5:1 for text,
// 3:1 for a focus ring or a progress bar), and then it moves toward contrast no
// further than that.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

type Rgb = [number, number, number];

/** A colour as the theme writes it: opaque, or (the tones of white on the dark grounds) see-through. */
interface Paint {
  rgb: Rgb;
  alpha: number;
}

const brand: Record<string, string> = {
  "ta-teal": "#2cbfb9",
  "ta-teal-dk": "#1f9a95",
  "ta-avatar-end": "#1f9a95",
  "ta-bar": "#2cbfb9",
  "ta-field-focus": "#2cbfb9",
  "ta-base": "#d8dfe6",
  "ta-surface": "#e8ecf1",
  "ta-raised": "#f2f5f7",
  "ta-header": "#16253a",
  "ta-hi": "#0d1e2d",
  "ta-mid": "#354f65",
  "ta-lo": "#6a8fa8",
  "ta-dim": "#96b4c8",
  "ta-on-dark-tab": "rgb(255 255 255 / 45%)",
  "ta-on-dark-tab-hover": "rgb(255 255 255 / 75%)",
  "ta-on-dark-count": "rgb(255 255 255 / 25%)",
  "ta-on-dark-email": "rgb(255 255 255 / 40%)",
  "ta-on-dark-sign-out": "rgb(255 255 255 / 25%)",
  "ta-on-dark-sign-out-hover": "rgb(255 255 255 / 60%)",
  "ta-on-dark-caption": "rgb(255 255 255 / 30%)",
  "ta-on-dark-tagline": "rgb(255 255 255 / 20%)",
};

/** Reads "#rrggbb", "#rrggbbaa" or "rgb(r g b / p%)". */
function paint(text: string): Paint {
  const hex = /^#([0-9a-f]{6})([0-9a-f]{2})?$/i.exec(text);
  if (hex) {
    const rgb = [0, 2, 4].map((i) => parseInt(hex[1].slice(i, i + 2), 16)) as Rgb;
    return { rgb, alpha: hex[2] ? parseInt(hex[2], 16) / 255 : 1 };
  }
  const [, r, g, b, percent] = /^rgb\((\d+) (\d+) (\d+) \/ (\d+)%\)$/.exec(text) ?? [];
  if (percent === undefined) throw new Error(`not a theme colour: ${text}`);
  return { rgb: [Number(r), Number(g), Number(b)], alpha: Number(percent) / 100 };
}

const css = readFileSync(new URL("./index.css", import.meta.url), "utf8");
const theme = Object.fromEntries(
  [...css.matchAll(/--color-(ta-[a-z-]+):\s*([^;]+);/gi)].map(([, name, value]) => [name, value.toLowerCase()]),
);

const over = (colour: Rgb, alpha: number, ground: Rgb): Rgb =>
  colour.map((c, i) => alpha * c + (1 - alpha) * ground[i]) as Rgb;
const onto = ({ rgb, alpha }: Paint, ground: Rgb) => over(rgb, alpha, ground);

function luminance([r, g, b]: Rgb): number {
  const linear = (c: number) => ((c /= 255) <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

function contrast(a: Rgb, b: Rgb): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

const colour = (name: string) => paint(theme[name]).rgb;
const white: Rgb = [255, 255, 255];
const light = [colour("ta-base"), colour("ta-surface"), colour("ta-raised")];
// The views, cards and fields, and the teal tint of banners and badges over them
// (the amber tint, and the light amber of a beta card, are lighter than the teal one).
const lightGrounds = [...light, ...light.map((ground) => over(colour("ta-teal"), 0.1, ground))];
// The sidebar and the sign-in brand panel, a tab under the pointer, the current tab.
const dark = colour("ta-header");
const hoveredTab = over(white, 0.05, dark);
const currentTab = over(white, 0.1, dark);
// A card's track is the border tone over the card (raised under the pointer); the
// update banner's and overlay's are raised. The bar's full height also meets the
// ground around the track: the card, the teal tint of the banner, the overlay's card.
const cardTracks = [colour("ta-surface"), colour("ta-raised")].map((card) => onto(paint(theme["ta-border"]), card));
const barGrounds = [
  ...cardTracks,
  colour("ta-raised"),
  colour("ta-surface"),
  over(colour("ta-teal"), 0.1, colour("ta-base")),
];

interface Duty {
  against: Rgb[];
  ratio: number;
}

// Where each colour is read, and what it must reach there.
const duties: Record<string, Duty[]> = {
  "ta-hi": [{ against: lightGrounds, ratio: 4.5 }],
  "ta-mid": [{ against: lightGrounds, ratio: 4.5 }],
  "ta-lo": [{ against: lightGrounds, ratio: 4.5 }],
  // Paths, hints and placeholders, on the plain grounds only.
  "ta-dim": [{ against: light, ratio: 4.5 }],
  // Teal text, white text on filled buttons, and the focus ring on the light grounds.
  "ta-teal-dk": [
    { against: lightGrounds, ratio: 4.5 },
    { against: [white], ratio: 4.5 },
  ],
  // Brand lines and the current tab's count; the focus ring on the dark grounds.
  "ta-teal": [
    { against: [dark, currentTab], ratio: 4.5 },
    { against: [hoveredTab], ratio: 3 },
  ],
  "ta-bar": [{ against: barGrounds, ratio: 3 }],
  // A focused field's border, between the field and the view around it.
  "ta-field-focus": [{ against: [colour("ta-raised"), colour("ta-base")], ratio: 3 }],
  "ta-on-dark-tab": [{ against: [dark], ratio: 4.5 }],
  "ta-on-dark-tab-hover": [{ against: [hoveredTab], ratio: 4.5 }],
  // The count keeps its tone when the pointer lights its tab.
  "ta-on-dark-count": [{ against: [dark, hoveredTab], ratio: 4.5 }],
  "ta-on-dark-email": [{ against: [dark], ratio: 4.5 }],
  "ta-on-dark-sign-out": [{ against: [dark], ratio: 4.5 }],
  "ta-on-dark-sign-out-hover": [{ against: [dark], ratio: 4.5 }],
  "ta-on-dark-caption": [{ against: [dark], ratio: 4.5 }],
  "ta-on-dark-tagline": [{ against: [dark], ratio: 4.5 }],
};

const worst = (value: Paint, name: string) =>
  Math.min(
    ...(duties[name] ?? []).flatMap(({ against, ratio }) =>
      against.map((ground) => contrast(onto(value, ground), ground) / ratio),
    ),
  );
const meetsDuties = (value: Paint, name: string) => !(name in duties) || worst(value, name) >= 1;

/** One step from `to` back toward `from`: a whole percent of opacity, else one 8-bit step along the straight line. */
function stepToward(from: Paint, to: Paint): Paint {
  if (from.alpha !== to.alpha) return { rgb: to.rgb, alpha: to.alpha + Math.sign(from.alpha - to.alpha) * 0.01 };
  const step = 1 / Math.max(...from.rgb.map((c, i) => Math.abs(c - to.rgb[i])));
  return { rgb: to.rgb.map((c, i) => Math.round(c + (from.rgb[i] - c) * step)) as Rgb, alpha: to.alpha };
}

describe("the theme's colours", () => {
  it("reach their contrast wherever they are read", () => {
    for (const name of Object.keys(duties)) {
      expect(theme[name], name).toBeDefined();
      expect.soft(worst(paint(theme[name]), name), name).toBeGreaterThanOrEqual(1);
    }
  });

  it("keep the brand's values, or leave them only as far as contrast needs", () => {
    for (const [name, value] of Object.entries(brand)) {
      expect(theme[name], name).toBeDefined();
      if (theme[name] === value) continue;
      const [from, to] = [paint(value), paint(theme[name])];
      expect.soft(meetsDuties(from, name), `${name} needlessly differs from ${value}`).toBe(false);
      expect
        .soft(meetsDuties(stepToward(from, to), name), `${name} ${theme[name]} could be nearer to ${value}`)
        .toBe(false);
    }
  });
});
