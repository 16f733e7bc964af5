// Long and unusual text stays inside its place: a title of 100,000 characters in the
// detail header, unbroken text in the summary cards, a folder name of 5,000 characters
// in the search palette.
import assert from 'node:assert/strict';
import { consentSummaries, control, createNative, env, eventually, openFromLibrary, shot, signedIn, test, withBrowser } from './harness.mjs';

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

// A long text laid out in blocks is drawn as the one text it is: each character where
// the same text as one paragraph puts it, and the page's text (what is copied and read
// out) with the line breaks of the text and no others.
test('a long text in blocks is drawn and read as one text: no break between its blocks', async () => {
  const japanese = Array.from({ length: 400 }, (_, i) => `第${i}の論点について確認します。`).join('');
  const unpunctuated = Array.from({ length: 3000 }, (_, i) => 'あいうえおかきくけこ'[i % 10]).join('');
  const english = Array.from({ length: 900 }, (_, i) => `word${i % 13}${i % 29 ? '' : '.'}`).join(' ');
  const paragraphs = `${japanese.slice(0, 1500)}\n\n${english.slice(0, 2600)}\n${unpunctuated.slice(0, 1400)}`;
  await withBrowser(createNative(env.service), async (page) => {
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.goto(`${env.site.origin}/tests/browser/gallery/blocks.html`);
    // Where the blocks' characters are drawn against the paragraph's, every block as it
    // is drawn once in view, and whether the page's text is the paragraph's.
    const compare = () => page.evaluate(() => {
      const blocks = document.querySelector('#blocks');
      const plain = document.querySelector('#plain p').firstChild;
      const nodes = [];
      for (const walk = document.createTreeWalker(blocks, NodeFilter.SHOW_TEXT); walk.nextNode(); ) nodes.push(walk.currentNode);
      const hidden = [...blocks.querySelectorAll('*')].filter((e) => getComputedStyle(e).contentVisibility === 'auto');
      for (const s of hidden) s.style.contentVisibility = 'visible';
      const at = (node, i) => {
        const r = document.createRange();
        r.setStart(node, i);
        r.setEnd(node, i + 1);
        return r.getClientRects()[0] ?? r.getBoundingClientRect();
      };
      const plainBox = document.querySelector('#plain').getBoundingClientRect();
      const blocksBox = blocks.getBoundingClientRect();
      const moved = [];
      let offset = 0;
      for (const node of nodes) {
        for (let i = 0; i < node.length; i++) {
          if (plain.data[offset + i] === '\n') continue;
          const a = at(plain, offset + i), b = at(node, i);
          if (Math.abs(a.left - plainBox.left - (b.left - blocksBox.left)) > 1 || Math.abs(a.top - plainBox.top - (b.top - blocksBox.top)) > 1)
            moved.push(offset + i);
        }
        offset += node.length;
      }
      const read = blocks.innerText === document.querySelector('#plain').innerText;
      for (const s of hidden) s.style.contentVisibility = 'auto';
      return { blocks: nodes.length, length: offset, moved: moved.length, firstMoved: moved[0] ?? null, read };
    });
    for (const [name, text] of Object.entries({ japanese, unpunctuated, english, paragraphs })) {
      for (const width of [331, 517]) {
        await page.evaluate(([t, w]) => window.showBlocks(t, w), [text, width]);
        let last = null;
        await eventually(async () => {
          // Read through as a user would: the blocks are joined as they come near the view.
          await page.evaluate(async () => {
            const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
            const scroller = document.querySelector('#scroller');
            for (let y = 0; y < scroller.scrollHeight; y += innerHeight / 2) {
              scroller.scrollTop = y;
              await frame();
            }
            scroller.scrollTop = 0;
          });
          last = await compare();
          return last.length === text.length && last.moved === 0 && last.read;
        }, `${name} at ${width} px drawn as one text`, 10000).catch(() => undefined);
        assert.ok(last.blocks > 1, `${name} at ${width} px: ${last.blocks} blocks`);
        assert.deepEqual(last, { blocks: last.blocks, length: text.length, moved: 0, firstMoved: null, read: true }, `${name} at ${width} px`);
      }
    }
    await shot(page, 'text-blocks-as-one-text');
  });
});
