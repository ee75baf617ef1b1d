// WCAG relative luminance of 8-bit sRGB channels, and the contrast ratio of
// two luminances: the one formula every readability check uses.
export function luminance([r, g, b]) {
  const lin = c => { const s = c / 255; return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}
export const contrastRatio = (a, b) => (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
