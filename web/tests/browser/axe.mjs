// The accessibility scan of the browser tests: axe-core run in the page over what it
// shows. A low contrast between two colours of the design palette is kept as the design
// gives it; one with any other colour is a finding like the rest.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// The themes' colours (light, then the dark one's own, whose texts are white at an
// opacity) and the LINE sign-in button's fill, as the design gives them.
const PALETTE = [
  '#3ec7b7', '#22a699', '#e7f8f5', '#f6f4ef', '#fbfaf7', '#ffffff', '#1f1f1b', '#6e6b63', '#9a978f', '#e8e4dc', '#ff3b30', '#34c759',
  '#0f1113', '#14161a', '#181a1e', '#202228', '#101217', '#0b0d11', '#d98e3f', '#2ecdb0', '#ff453a', '#30d158',
  '#06c755',
].map(rgb);

function rgb(hex) {
  return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
}

/** A palette colour, or one laid at some opacity over another (teal at 5 % over a card). */
export function ofPalette(hex) {
  const c = rgb(hex.toLowerCase());
  return PALETTE.some((top) =>
    PALETTE.some((base) => {
      const spread = top.map((t, k) => t - base[k]);
      const far = spread.reduce((m, d, k) => (Math.abs(d) > Math.abs(spread[m]) ? k : m), 0);
      const alpha = spread[far] === 0 ? 0 : (c[far] - base[far]) / spread[far];
      return alpha >= 0 && alpha <= 1 && c.every((v, k) => Math.abs(v - (base[k] + alpha * spread[k])) <= 1.5);
    }),
  );
}

/** The design's own pairing: both colours of a contrast finding are of the palette. */
const paletteContrast = (node) => node.any.some((c) => c.data?.fgColor && c.data?.bgColor && ofPalette(c.data.fgColor) && ofPalette(c.data.bgColor));

/**
 * The critical and serious findings on the page as it stands (each "rule: target"),
 * with the rule that the accessible name holds the visible label switched on too.
 */
export async function axeFindings(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE_SOURCE);
  const violations = await page.evaluate(() =>
    window.axe
      .run(document, { resultTypes: ['violations'], rules: { 'label-content-name-mismatch': { enabled: true } } })
      .then((r) => r.violations.map((v) => ({ id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.map((n) => ({ target: n.target, any: n.any, html: n.html, summary: n.failureSummary })) }))),
  );
  return violations
    .filter((v) => v.impact === 'critical' || v.impact === 'serious')
    .map((v) => ({ ...v, nodes: v.id === 'color-contrast' ? v.nodes.filter((n) => !paletteContrast(n)) : v.nodes }))
    .filter((v) => v.nodes.length > 0)
    .map((v) => ({ ...v, targets: v.nodes.map((n) => `${n.target.join(' ')} :: ${n.summary?.split('\n')[1]?.trim() ?? ''} :: ${n.html.slice(0, 160)}`) }));
}
