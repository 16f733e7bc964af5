// Long and unusual text stays inside its place: a title of 100,000 characters in the
// detail header, unbroken text in the summary cards, a folder name of 5,000 characters
// in the search palette.
import assert from 'node:assert/strict';
import { consentSummaries, control, env, openFromLibrary, shot, signedIn, test, withBrowser } from './harness.mjs';

const TITLE = '長い題名'.repeat(25_000);
const UNBROKEN = 'x'.repeat(3_000);
const SESSION = {
  owner: 'erin', id: 's-long', title: TITLE, mode: 'meeting', createdAt: new Date().toISOString(),
  artifacts: {
    summary_v2: {
      status: 'ready',
      summary: {
        overview: `概要 ${UNBROKEN}`,
        items: [{ id: 'd1', category: 'decision', text: UNBROKEN, anchorMs: 0, orderIndex: 0, support: 'full', confidence: 0.9, owner: UNBROKEN }],
        participants: [UNBROKEN],
      },
    },
  },
};
const FOLDER = 'とても長いフォルダ名'.repeat(500);

/** Whether the element's box lies within the viewport's width, and how wide its content is beyond its box. */
const fits = (locator) => locator.evaluate((el) => {
  const r = el.getBoundingClientRect();
  return { inside: r.left >= 0 && r.right <= window.innerWidth + 0.5, overflow: el.scrollWidth - el.clientWidth };
});

test('a huge title is cut to two lines with the whole on hover; unbroken summary text wraps in its cards', async () => {
  await control(env.service, { users: { erin: { hasUsername: true, username: 'erin' } }, seed: { sessions: [SESSION] } });
  const native = await signedIn('erin');
  await withBrowser(native, async (page, { context }) => {
    await consentSummaries(context, 'erin', ['s-long']);
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(`${env.site.origin}/`);
    await page.getByTestId('app-shell').waitFor();
    await page.keyboard.press('Control+2');
    await page.getByTestId('library-wide').locator('[data-session-id="s-long"]').click();
    const pane = page.getByTestId('detail-pane');
    const heading = pane.getByRole('heading', { level: 1 });
    await heading.waitFor();
    assert.equal(await heading.getAttribute('title'), TITLE);
    const box = await heading.boundingBox();
    assert.ok(box.height < 100, `the title takes ${box.height} px`);
    const tabs = await pane.getByRole('tab', { name: 'メモ' }).boundingBox();
    assert.ok(tabs.y + tabs.height < 800, `the tabs at ${tabs.y} px are in the window`);

    const decisions = pane.getByRole('region', { name: '決定事項 (v2)' });
    await decisions.getByTestId('summary-item').waitFor();
    for (const part of [pane.getByTestId('overview'), decisions, decisions.getByTestId('summary-item')]) {
      assert.deepEqual(await fits(part), { inside: true, overflow: 0 });
    }
    await shot(page, 'text-long-title-and-summary');
  });
});

test('a folder name of 5,000 characters stays within the search palette', async () => {
  await control(env.service, {
    users: { erin: { hasUsername: true, username: 'erin' } },
    seed: { folders: [{ owner: 'erin', id: 'f-long', name: FOLDER, updatedAt: '2025-04-01T00:00:00Z' }] },
  });
  const native = await signedIn('erin');
  await withBrowser(native, async (page) => {
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(`${env.site.origin}/`);
    await page.getByTestId('app-shell').waitFor();
    await page.keyboard.press('Control+k');
    const palette = page.getByTestId('search-palette');
    const chip = palette.getByRole('button', { name: FOLDER });
    await chip.waitFor();
    assert.equal(await chip.getAttribute('title'), FOLDER);
    const [p, c] = [await palette.boundingBox(), await chip.boundingBox()];
    assert.ok(c.x >= p.x && c.x + c.width <= p.x + p.width && c.height < 40, `the chip ${JSON.stringify(c)} within the palette ${JSON.stringify(p)}`);
    assert.ok(p.height < 800, `the palette is ${p.height} px high`);
    await shot(page, 'text-long-folder-palette');
  });
});
