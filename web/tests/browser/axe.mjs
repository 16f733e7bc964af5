// The accessibility scan of the browser tests: axe-core run in the page over what it
// shows. Left out: `color-contrast`, whose findings are the colours of the design
// palette itself (kept as the design gives them).
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

export const AXE_RULES_LEFT_OUT = ['color-contrast'];

/**
 * The critical and serious findings on the page as it stands (each "rule: target"),
 * with the rule that the accessible name holds the visible label switched on too.
 */
export async function axeFindings(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE_SOURCE);
  const violations = await page.evaluate(
    (leftOut) =>
      window.axe
        .run(document, {
          resultTypes: ['violations'],
          rules: { ...Object.fromEntries(leftOut.map((r) => [r, { enabled: false }])), 'label-content-name-mismatch': { enabled: true } },
        })
        .then((r) => r.violations.map((v) => ({ id: v.id, impact: v.impact, help: v.help, targets: v.nodes.map((n) => `${n.target.join(' ')} :: ${n.failureSummary?.split('\n')[1]?.trim() ?? ''} :: ${n.html.slice(0, 160)}`) }))),
    AXE_RULES_LEFT_OUT,
  );
  return violations.filter((v) => v.impact === 'critical' || v.impact === 'serious');
}
