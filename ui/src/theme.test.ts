// @vitest-environment node
// The theme's colours against the brand palette: a colour keeps the brand's
// value unless what is read in it falls short of WCAG contrast (4.5:1 for text,
// 3:1 for a focus ring), and then it moves toward contrast no further than that.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

type Rgb = [number, number, number];

const brand: Record<string, string> = {
  "ta-teal": "#2cbfb9",
  "ta-teal-dk": "#1f9a95",
  "ta-avatar-end": "#1f9a95",
  "ta-base": "#d8dfe6",
  "ta-surface": "#e8ecf1",
  "ta-raised": "#f2f5f7",
  "ta-header": "#16253a",
  "ta-hi": "#0d1e2d",
  "ta-mid": "#354f65",
  "ta-lo": "#6a8fa8",
  "ta-dim": "#96b4c8",
};

const css = readFileSync(new URL("./index.css", import.meta.url), "utf8");
// The opaque colours of the theme (the border has an alpha and carries nothing to read).
const theme = Object.fromEntries(
  [...css.matchAll(/--color-(ta-[a-z-]+):\s*(#[0-9a-f]{6});/gi)].map(([, name, value]) => [name, value.toLowerCase()]),
);

const rgb = (hex: string): Rgb => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)) as Rgb;
const over = (colour: Rgb, alpha: number, ground: Rgb): Rgb => colour.map((c, i) => alpha * c + (1 - alpha) * ground[i]) as Rgb;

function luminance([r, g, b]: Rgb): number {
  const linear = (c: number) => ((c /= 255) <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

function contrast(a: Rgb, b: Rgb): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

const colour = (name: string) => rgb(theme[name]);
const white: Rgb = [255, 255, 255];
const light = [colour("ta-base"), colour("ta-surface"), colour("ta-raised")];
// The views, cards and fields, and the teal tint of banners and badges over them
// (the amber tint is lighter than the teal one).
const lightGrounds = [...light, ...light.map((ground) => over(colour("ta-teal"), 0.1, ground))];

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
  // Brand lines and the focus ring on the dark sidebar and sign-in panel.
  "ta-teal": [{ against: [colour("ta-header")], ratio: 4.5 }],
};

const worst = (value: Rgb, name: string) =>
  Math.min(...(duties[name] ?? []).flatMap(({ against, ratio }) => against.map((ground) => contrast(value, ground) / ratio)));
const meetsDuties = (value: Rgb, name: string) => !(name in duties) || worst(value, name) >= 1;

describe("the theme's colours", () => {
  it("reach their contrast wherever they are read", () => {
    for (const name of Object.keys(duties)) expect(worst(colour(name), name), name).toBeGreaterThanOrEqual(1);
  });

  it("keep the brand's values, or leave them only as far as contrast needs", () => {
    for (const [name, value] of Object.entries(brand)) {
      expect(theme[name], name).toBeDefined();
      if (theme[name] === value) continue;
      const [from, to] = [rgb(value), colour(name)];
      expect(meetsDuties(from, name), `${name} needlessly differs from ${value}`).toBe(false);
      // One 8-bit step back along the straight line toward the brand's value must fall short.
      const step = 1 / Math.max(...from.map((c, i) => Math.abs(c - to[i])));
      const nearer = to.map((c, i) => Math.round(c + (from[i] - c) * step)) as Rgb;
      expect(meetsDuties(nearer, name), `${name} ${theme[name]} could be nearer to ${value}`).toBe(false);
    }
  });
});
