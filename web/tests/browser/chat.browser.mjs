// The AI section: an answer streamed from the stand-in, and voice input from Chromium's
// fake microphone playing a file made at test time.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { backendLog, control, env, eventually, shot, signedIn, test, withBrowser } from './harness.mjs';

const chatRequests = async () => (await backendLog(env.service)).requests.filter((r) => r.path === '/v1/chat/stream');

async function openChat(page, native) {
  await page.goto(`${env.site.origin}/`);
  await page.getByTestId('app-shell').waitFor();
  await native.deliver('menu-event', 'nav_ai');
  await page.getByTestId('ai-chat').waitFor();
}

test('a question streams its answer from the stand-in; the next one carries the history and the chosen session', async () => {
  await control(env.service, {
    users: { erin: { hasUsername: true, username: 'erin' } },
    seed: { sessions: [{ owner: 'erin', title: '週次定例ミーティング', durationSec: 2700, mode: 'meeting' }, { owner: 'erin', title: '採用面談メモ' }] },
  });
  const native = await signedIn('erin');
  await withBrowser(native, async (page) => {
    await openChat(page, native);
    await page.getByRole('heading', { name: '何でも聞いてください' }).waitFor();
    await page.getByTestId('chat-candidates').getByRole('button').first().waitFor();
    await shot(page, 'chat-empty');

    // The stand-in names the candidate the question mentions; a click fixes it as the context.
    const field = page.getByRole('textbox', { name: '質問' });
    await field.fill('定例の決定事項は？');
    await page.getByTestId('chat-candidates').getByRole('button', { name: /週次定例ミーティング/ }).click();
    await page.getByTestId('chat-context-label').getByText('週次定例ミーティングを参照中').waitFor();
    await field.press('Enter');

    const answer = page.getByTestId('chat-messages').locator('[data-role="assistant"]').last();
    await answer.getByRole('heading', { name: '「定例の決定事項は？」について' }).waitFor();
    assert.equal(await answer.locator('[data-block="keywords"] > span').count(), 3);
    assert.equal(await answer.locator('strong').first().textContent(), 'ローカル応答');
    await answer.getByRole('button', { name: /週次定例ミーティング/ }).waitFor();
    await page.getByRole('status', { name: '応答を待っています' }).waitFor({ state: 'detached' });
    const [first] = await chatRequests();
    assert.equal(first.json.ui_scope, 'session_detail');
    assert.deepEqual(first.json.history, []);
    await shot(page, 'chat');

    await field.fill('次のアクションは？');
    await field.press('Enter');
    await eventually(async () => (await chatRequests()).length === 2, 'the second question');
    const second = (await chatRequests())[1].json;
    assert.deepEqual(second.history.map((h) => h.role), ['user', 'assistant']);
    assert.match(second.history[1].text, /^## 「定例の決定事項は？」について\n/);
    assert.equal(second.conversation_summary, '定例の決定事項は？');
    assert.equal(second.current_session_id, first.json.current_session_id);
    await page.getByRole('heading', { name: '「次のアクションは？」について' }).waitFor();
  });
});

test('an answer whose stream ends without done is finished with the streamed text', async () => {
  await control(env.service, { users: { erin: { hasUsername: true, username: 'erin' } }, chat: { end: 'none', answer: '途中で切れた応答' } });
  const native = await signedIn('erin');
  await withBrowser(native, async (page) => {
    await openChat(page, native);
    const field = page.getByRole('textbox', { name: '質問' });
    await field.fill('切れますか');
    await field.press('Enter');
    await page.getByTestId('chat-messages').getByText('途中で切れた応答').waitFor();
    await page.getByRole('status', { name: '応答を待っています' }).waitFor({ state: 'detached' });
    assert.equal(await field.isEditable(), true);
  });
});

test('リセット while an answer streams ends it: the old answer never shows, the field is free at once, the next question carries nothing of it', async () => {
  // An answer long enough to be streaming when リセット is pressed (100 tokens, 40 ms apart).
  await control(env.service, { users: { erin: { hasUsername: true, username: 'erin' } }, chat: { answer: '古い応答'.repeat(100), pieceSize: 4, delayMs: 40 } });
  const native = await signedIn('erin');
  await withBrowser(native, async (page) => {
    await openChat(page, native);
    const messages = page.getByTestId('chat-messages');
    const field = page.getByRole('textbox', { name: '質問' });
    await field.fill('最初の質問');
    await field.press('Enter');
    await messages.getByText(/古い応答/).first().waitFor();
    await page.getByRole('button', { name: 'リセット' }).click();
    // The conversation is cleared and nothing waits on the ended answer.
    await page.getByRole('heading', { name: '何でも聞いてください' }).waitFor();
    assert.equal(await page.getByRole('status', { name: '応答を待っています' }).count(), 0);
    await control(env.service, { chat: { answer: '新しい応答です', pieceSize: 4, delayMs: 5 } });
    await field.fill('次の質問');
    assert.equal(await page.getByRole('button', { name: '送信' }).isEnabled(), true);
    await field.press('Enter');
    await messages.getByText('新しい応答です').waitFor();
    await page.getByRole('status', { name: '応答を待っています' }).waitFor({ state: 'detached' });
    // The old stream has ended by now (the question waited for it): none of it reached the conversation.
    assert.equal(await messages.getByText(/古い応答/).count(), 0);
    assert.equal(await messages.getByText('最初の質問').count(), 0);
    const [, second] = await chatRequests();
    assert.deepEqual(second.json.history, []);
    assert.equal(second.json.conversation_summary ?? '', '');
    assert.ok(!JSON.stringify(second.json.conversation_state ?? null).includes('古い応答'));
  });
});

test('voice input: the fake microphone reaches quick_transcribe at 16 kHz, live and at the stop, and the result is asked', async () => {
  await control(env.service, { users: { erin: { hasUsername: true, username: 'erin' } } });
  const dir = mkdtempSync(path.join(tmpdir(), 'tessaran-voice-'));
  const wav = path.join(dir, 'question.wav');
  // A 440 Hz tone at 48 kHz: its pitch in the samples shows the rate they were taken at.
  execFileSync('sox', ['-n', '-r', '48000', '-c', '1', '-b', '16', wav, 'synth', '6', 'sine', '440', 'vol', '0.5']);
  const passes = [];
  let stopping = false;
  const native = await signedIn('erin', {
    commands: {
      quick_transcribe: ({ samples }) => {
        passes.push(samples);
        return stopping ? '今日の会議の要点は' : '今日の';
      },
    },
  });
  const chromium = { args: ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream', `--use-file-for-fake-audio-capture=${wav}`] };
  try {
    await withBrowser(native, async (page) => {
      await openChat(page, native);
      await page.getByRole('button', { name: '音声入力' }).click();
      const field = page.getByRole('textbox', { name: '質問' });
      await page.getByRole('button', { name: '停止して送信' }).waitFor();
      assert.equal(await field.getAttribute('placeholder'), '話してください...');
      await eventually(async () => (await field.inputValue()) === '今日の', 'the live text', 8000);
      await shot(page, 'chat-voice');
      // The capture goes on past the first pass: a later pass holds more (a loaded
      // machine can hold the page's audio back for a while).
      await eventually(async () => passes.some((p) => p.length > passes[0].length), 'a live pass with more audio than the first', 15000);
      stopping = true;
      await page.getByRole('button', { name: '停止して送信' }).click();
      await page.getByRole('heading', { name: '「今日の会議の要点は」について' }).waitFor();
    }, chromium);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  assert.ok(passes.length >= 2, `${passes.length} passes`);
  const [live, final] = [passes[0], passes.at(-1)];
  assert.ok(live.length >= 8000, `live pass of ${live.length} samples`);
  // The stop transcribes everything heard: as much as any live pass, more than the first.
  assert.ok(passes.every((p) => final.length >= p.length) && final.length > live.length, `final pass of ${final.length} samples`);
  // The tone's period in the last second, from the median gap between upward zero
  // crossings (a buffer the loaded machine dropped moves only a few gaps): 440 Hz at
  // 16 kHz is 36.4 samples; at 48 or 44.1 kHz it would be 109 or 100.
  const second = final.slice(-16000);
  const ups = [];
  for (let i = 1; i < second.length; i++) if (second[i - 1] < 0 && second[i] >= 0) ups.push(i);
  const gaps = ups.slice(1).map((at, k) => at - ups[k]).sort((a, b) => a - b);
  const period = gaps[Math.floor(gaps.length / 2)];
  assert.ok(gaps.length > 300 && Math.abs(16000 / period - 440) <= 20, `median period ${period} samples over ${gaps.length} gaps`);
  const rms = Math.sqrt(second.reduce((n, x) => n + x * x, 0) / second.length);
  assert.ok(rms > 0.01, `level ${rms}`); // not silence (the capture's own processing lowers a steady tone)
  assert.equal((await chatRequests()).at(-1).json.message, '今日の会議の要点は');
});
