// A player's colours, derived from the name alone so that they are the same on every start and
// every machine: a hash of the name's UTF-16 code units picks a hue and one of three lightnesses.

/** Past this, 131 × h + c would leave the exactly representable integers: (2^53 − 1) / 137. */
const HASH_LIMIT = Math.floor(Number.MAX_SAFE_INTEGER / 137);
const LIGHTNESSES = [0.5, 0.6, 0.7];

function hexByte(unit: number): string {
  return Math.round(unit * 255)
    .toString(16)
    .padStart(2, '0');
}

/** The standard HSL to RGB conversion: hue in degrees, saturation and lightness from 0 to 1. */
function hslToHex(hue: number, saturation: number, lightness: number): string {
  const chroma = (1 - Math.abs(2 * lightness - 1)) * saturation;
  const sector = hue / 60;
  const x = chroma * (1 - Math.abs((sector % 2) - 1));
  const [r, g, b] =
    sector < 1
      ? [chroma, x, 0]
      : sector < 2
        ? [x, chroma, 0]
        : sector < 3
          ? [0, chroma, x]
          : sector < 4
            ? [0, x, chroma]
            : sector < 5
              ? [x, 0, chroma]
              : [chroma, 0, x];
  const m = lightness - chroma / 2;
  return `#${hexByte(r + m)}${hexByte(g + m)}${hexByte(b + m)}`;
}

/** The colour of a text, "#" and six lower-case hexadecimal digits. */
export function nameColour(text: string): string {
  const units = `${text}x`;
  let h = 0;
  for (let i = 0; i < units.length; i++) {
    if (h > HASH_LIMIT) h = Math.floor(h / 137);
    h = 131 * h + units.charCodeAt(i);
  }
  const hue = h % 359;
  h = Math.floor(h / 360);
  // One saturation to pick from: index h mod 1, then h divided by 1, both leaving h as it is.
  const saturation = 1;
  const lightness = LIGHTNESSES[h % LIGHTNESSES.length];
  return hslToHex(hue, saturation, lightness);
}

/** The two colours of a player's circle: of the name, and of the name followed by "a". */
export function nameColours(name: string): { col: string; col2: string } {
  return { col: nameColour(name), col2: nameColour(`${name}a`) };
}
