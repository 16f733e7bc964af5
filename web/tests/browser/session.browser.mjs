// The session detail against the stand-in: a session opened from the library with its
// header, summary, player and transcript; live updates over the session-events socket;
// a summary generation running to its end.
import assert from 'node:assert/strict';
import { backendLog, consentSummaries, control, env, eventually, openFromLibrary, shot, signedIn, test, withBrowser } from './harness.mjs';

const NOW = new Date();
const turn = (i, speakerLabel, startMs, text) => ({ id: `t${i}`, stableKey: `k${i}`, speakerLabel, startMs, endMs: startMs + 9000, text });
const TURNS = [
  turn(1, '佐藤', 0, '今日は来期の予算と採用計画について話します。'),
  turn(2, '田中', 12_000, '予算は前年比で一割増を提案します。'),
  turn(3, '佐藤', 30_000, '広告費の配分は来週までに再検討しましょう。'),
  turn(4, '鈴木', 52_000, '採用は二名、うち一名はデザイナーです。'),
  turn(5, '田中', 75_000, '採用スケジュールは四月開始で問題ありません。'),
  turn(6, '佐藤', 90_000, 'では予算案はこの内容で確定とします。'),
  turn(7, '鈴木', 118_000, '議事録は私が金曜までに共有します。'),
  turn(8, '佐藤', 150_000, '次回は来週の同じ時間に行います。'),
];
const item = (id, category, text, anchorMs, extra = {}) => ({
  id, category, text, anchorMs, orderIndex: 0, support: 'full', confidence: 0.86,
  evidence: [{ text: TURNS.find((t) => t.startMs <= anchorMs && anchorMs < t.endMs)?.text ?? text, startMs: anchorMs, endMs: anchorMs + 9000, segmentIds: ['seg-1'] }],
  ...extra,
});
const RICH = {
  owner: 'erin', id: 's-rich', title: '週次定例 - 予算と採用', mode: 'meeting', createdAt: NOW.toISOString(), endedAt: NOW.toISOString(),
  tags: ['予算', '採用'], audioSeconds: 180, turns: TURNS,
  transcript: TURNS.map((t) => t.text).join('\n'),
  artifacts: {
    summary_v2: {
      status: 'ready',
      summary: {
        overview: '来期の予算と採用計画を確認し、予算案を確定した。',
        items: [
          item('d1', 'decision', '予算案を前年比一割増で確定する', 90_000),
          item('t1', 'todo', '議事録を金曜までに共有する', 118_000, { owner: '鈴木', dueDate: '金曜', support: 'partial', confidence: 0.64 }),
          item('t2', 'todo', '広告費の配分を再検討する', 30_000, { owner: '佐藤', dueDate: '来週' }),
          item('f1', 'fact', '採用は二名（うち一名デザイナー）', 52_000),
          item('c1', 'concern', '採用開始時期が四月で間に合うか確認が必要', 75_000, { support: 'none', confidence: 0.38 }),
        ],
        quality: { avgConfidence: 0.82 },
        participants: ['佐藤', '田中', '鈴木'],
        meetingType: 'weekly',
        meetingPurpose: '予算と採用の確認',
      },
    },
    summary: {
      status: 'ready',
      result: {
        markdown: '## 要約\n予算案を確定した。',
        json: {
          suggestedTitle: '来期予算と採用計画',
          overview: '来期の予算を前年比一割増で確定し、採用は二名で進めることを確認した。広告費の配分は来週までに再検討する。',
          whyItMatters: '四月からの採用開始に向けて予算の確定が必要だった。',
          outcomeStatus: 'decided',
          type: 'meeting',
          decisions: [
            { text: '予算案を前年比一割増で確定', anchorMs: 90_000, priority: 'high', status: 'confirmed', confidence: 0.9 },
            { text: '採用開始は四月', anchorMs: 75_000, priority: 'mid', status: 'inferred', confidence: 0.45 },
          ],
          todos: [{ text: '議事録を金曜までに共有', anchorMs: 118_000, priority: 'mid', status: 'open', confidence: 0.8 }],
          timeline: [
            { title: '予算の提案', summary: '前年比一割増の提案と広告費の扱い', startMs: 0, endMs: 52_000, segmentIds: ['seg-1'] },
            { title: '採用計画', summary: '二名採用、うち一名はデザイナー。開始は四月。', startMs: 52_000, endMs: 90_000 },
            { title: '決定と次回', summary: '予算案を確定し、次回日程を決めた', startMs: 90_000, endMs: 180_000 },
          ],
          openQuestions: [{ text: '広告費の上限はいくらか' }],
          keywords: ['予算', '採用', '広告費'],
          participants: [{ name: '佐藤' }],
          uiHints: { suggestedBadges: ['予算確定'] },
        },
      },
    },
    summary_quick: { status: 'ready', result: { markdown: '予算案を確定し採用は二名。\n\n## 重要ポイント\n- [fact] 前年比一割増\n- [decision] 採用二名\n\n## キーワード\n予算、採用・四月' } },
    playlist: { status: 'completed', items: [{ id: 'p1', title: '予算', startSec: 0, endSec: 52, summary: '予算の提案' }] },
  },
};
const TRANSLATED = {
  owner: 'erin', id: 's-trans', title: '翻訳 4/2 10:00', mode: 'lecture', createdAt: NOW.toISOString(),
  transcript: '===ORIGINAL===\nおはようございます。\n今日は光合成について学びます。\n葉は光を使って糖を作ります。\n===TRANSLATION===\nGood morning.\nToday we learn about photosynthesis.\nLeaves use light to make sugar.\nAny questions so far?',
};

const consent = (context, ids) => consentSummaries(context, 'erin', ids);
const backendRequests = async (method, path) => (await backendLog(env.service)).requests.filter((r) => r.method === method && r.path === path);
const audioState = (page) => page.evaluate(() => {
  const a = document.querySelector('audio');
  return a ? { time: a.currentTime, paused: a.paused, src: a.src, ready: a.readyState } : null;
});

// The library turns narrow beside the open session, with the session marked current.
async function openInNarrowLibrary(page, id, title) {
  const pane = await openFromLibrary(page, id, title);
  await page.getByTestId('library-narrow').locator(`[data-session-id="${id}"][aria-current="true"]`).waitFor();
  return pane;
}

test('a session opens with its header and summary; key points and turns seek the recording', async () => {
  await control(env.service, { users: { erin: { hasUsername: true, username: 'erin' } }, seed: { sessions: [RICH] } });
  const native = await signedIn('erin');
  await withBrowser(native, async (page, { context }) => {
    await consent(context, ['s-rich']);
    await page.setViewportSize({ width: 1440, height: 2200 });
    const pane = await openInNarrowLibrary(page, 's-rich', '週次定例 - 予算と採用');
    await pane.getByTestId('session-meta').getByText('3分').waitFor();
    assert.deepEqual(await pane.getByTestId('tag-editor').getByRole('button').allTextContents(), ['', '', 'タグ']);
    await pane.getByText('音声準備完了').waitFor();
    // The signed URL is the player's, but nothing is fetched before the first play.
    await eventually(async () => (await audioState(page))?.src.includes('s-rich'), 'the signed URL of the recording');
    assert.equal((await audioState(page)).ready, 0);
    await pane.getByTestId('player-time').getByText('00:00 / 03:00').waitFor();
    await pane.getByRole('region', { name: '決定事項 (v2)' }).waitFor();
    await pane.getByText('品質: 高 (0.82)').waitFor();
    await shot(page, 'session-summary', pane);

    const decision = pane.getByRole('region', { name: '決定事項 (v2)' }).getByTestId('summary-item');
    await decision.getByRole('button', { name: '01:30' }).click();
    await eventually(async () => { const a = await audioState(page); return a && !a.paused && a.time >= 90 && a.time < 92; }, 'playing from 1:30');
    await pane.getByRole('region', { name: '会話の流れ' }).locator('[aria-current="true"]').getByText('決定と次回').waitFor();
    await pane.getByRole('button', { name: '一時停止' }).click();

    await pane.getByRole('tab', { name: '文字起こし' }).click();
    const turns = pane.getByTestId('turn-list');
    await turns.getByTestId('turn').first().waitFor();
    await turns.getByRole('button', { name: '00:52' }).click();
    await eventually(async () => { const a = await audioState(page); return a && !a.paused && a.time >= 52 && a.time < 54; }, 'playing from 0:52');
    await turns.locator('[aria-current="true"]').getByText('採用は二名、うち一名はデザイナーです。').waitFor();
    await pane.getByRole('button', { name: '一時停止' }).click();
    await turns.getByRole('combobox', { name: '話者' }).selectOption('佐藤');
    assert.equal(await turns.getByTestId('turn').count(), 4);
    await turns.getByRole('combobox', { name: '話者' }).selectOption('');
    await page.setViewportSize({ width: 1440, height: 900 });
    await shot(page, 'session-turns', pane);
    await pane.getByRole('tab', { name: '要約' }).click();
    await eventually(() => page.evaluate(() => {
      const bar = document.querySelector('[role="tablist"]');
      const active = bar.querySelector('[aria-selected="true"]');
      return Math.abs(bar.querySelector('span[aria-hidden]').offsetLeft - active.offsetLeft) < 1;
    }), 'the tab highlight to come to rest');
    await shot(page, 'session-detail-window');

    const [audio] = await backendRequests('GET', '/sessions/s-rich/audio');
    assert.equal(audio.query, '?purpose=playback');
    assert.deepEqual(native.state.sessionEvents(), ['s-rich']);
    await pane.getByRole('button', { name: '閉じる' }).click();
    await pane.waitFor({ state: 'detached' });
    await eventually(() => native.state.sessionEvents() === null, 'the pane to disconnect');
  });
});

test('a translation transcript shows its source and its Japanese in two columns', async () => {
  await control(env.service, { users: { erin: { hasUsername: true, username: 'erin' } }, seed: { sessions: [TRANSLATED] } });
  const native = await signedIn('erin');
  await withBrowser(native, async (page) => {
    const pane = await openInNarrowLibrary(page, 's-trans', '翻訳 4/2 10:00');
    assert.match(await pane.getByTestId('session-meta').textContent(), /•翻訳$/);
    await pane.getByText('音声未アップロード').waitFor();
    await pane.getByRole('tab', { name: '文字起こし' }).click();
    const table = pane.getByTestId('transcript-columns');
    await table.waitFor();
    assert.deepEqual(await table.locator('tbody tr').evaluateAll((rows) => rows.map((r) => [...r.cells].map((c) => c.textContent))), [
      ['Good morning.', 'おはようございます。'],
      ['Today we learn about photosynthesis.', '今日は光合成について学びます。'],
      ['Leaves use light to make sugar.', '葉は光を使って糖を作ります。'],
      ['Any questions so far?', ''],
    ]);
    await shot(page, 'session-transcript-columns', pane);
  });
});

test('a change announced over the session-events socket re-reads the session and its artifacts', async () => {
  await control(env.service, { users: { erin: { hasUsername: true, username: 'erin' } }, seed: { sessions: [RICH] } });
  const native = await signedIn('erin');
  await withBrowser(native, async (page) => {
    const pane = await openInNarrowLibrary(page, 's-rich', '週次定例 - 予算と採用');
    await eventually(() => native.state.sessionEvents()?.includes('s-rich'), 'the pane to subscribe');
    const reads = async () => [(await backendRequests('GET', '/sessions/s-rich')).length, (await backendRequests('GET', '/sessions/s-rich/turns')).length];
    const [sessionReads, turnReads] = await reads();
    // Another device renames the session.
    const r = await fetch(`${env.service.origin}/sessions/s-rich`, {
      method: 'PATCH', headers: { authorization: `Bearer ${native.state.session.token}`, 'content-type': 'application/json' },
      body: JSON.stringify({ title: '別の端末で変更した題名' }),
    });
    assert.equal(r.status, 200);
    await pane.getByRole('heading', { level: 1, name: '別の端末で変更した題名' }).waitFor();
    await eventually(async () => { const [s, t] = await reads(); return s > sessionReads && t > turnReads; }, 'the session and its artifacts to be read again');

    // Only notes changed: the session is read again, the artifacts are not.
    const [, turnsBefore] = await reads();
    await control(env.service, { events: [{ event: 'notes.updated', sessionId: 's-rich', fields: ['notes'] }] });
    await eventually(async () => (await reads())[0] > sessionReads + 1, 'the session to be read again');
    assert.equal((await reads())[1], turnsBefore);
  });
});

test('a summary generation runs to its end: waiting, running, the summary; a regeneration keeps it on screen', async () => {
  await control(env.service, {
    users: { erin: { hasUsername: true, username: 'erin' } },
    seed: { sessions: [{ ...RICH, id: 's-gen', artifacts: {} }] },
    jobs: { hold: true },
  });
  const native = await signedIn('erin');
  await withBrowser(native, async (page) => {
    await page.setViewportSize({ width: 1440, height: 1400 });
    const pane = await openInNarrowLibrary(page, 's-gen', '週次定例 - 予算と採用');
    await pane.getByTestId('summary-offer').waitFor();
    await pane.getByRole('button', { name: '要約を生成' }).click();
    const waiting = pane.getByRole('button', { name: '生成中...' });
    await waiting.waitFor();
    assert.equal(await waiting.isDisabled(), true);
    assert.equal((await backendRequests('POST', '/sessions/s-gen/artifacts/summary:generate')).length, 1);

    await control(env.service, { jobs: { advance: 1 } });
    await eventually(async () => (await backendRequests('GET', '/sessions/s-gen/artifacts/summary_v2')).length >= 3, 'the running summary to be read');
    await control(env.service, { jobs: { advance: true } });
    await pane.getByTestId('overview').waitFor();
    await pane.getByRole('region', { name: '決定事項 (v2)' }).getByText('予算は前年比で一割増を提案します。').waitFor();
    await pane.getByRole('region', { name: '会話の流れ' }).getByTestId('flow').waitFor();

    // The backend regenerates it: the summary stays, under the banner.
    await fetch(`${env.service.origin}/sessions/s-gen/artifacts/summary:generate`, { method: 'POST', headers: { authorization: `Bearer ${native.state.session.token}`, 'content-type': 'application/json' }, body: '{}' });
    await control(env.service, { jobs: { advance: 1 } });
    await pane.getByRole('status').getByText('新しい要約を生成しています。最新版は数秒後に更新されます。').waitFor();
    await pane.getByRole('region', { name: '決定事項 (v2)' }).waitFor();
    await shot(page, 'session-summary-regenerating', pane);
    await control(env.service, { jobs: { advance: true } });
    await pane.getByRole('status').getByText('新しい要約を生成しています。最新版は数秒後に更新されます。').waitFor({ state: 'detached' });
  });
});
