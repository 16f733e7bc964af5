import { beforeEach, describe, expect, it } from 'vitest';
import { answerPart, buildScreenContext, clearScreenContextCache, extractJson } from '../../../src/features/overlay/screenContext';
import { installFakeShell } from '../harness';

beforeEach(() => clearScreenContextCache());

const JSON_REPLY = '{"is_relevant": true, "screen_type": "slide", "summary": "売上の推移", "key_items": ["Q1"], "claims_or_numbers": ["120%"], "needs_fact_check": true}';

function modelShell(message: () => Record<string, unknown>, o: { running?: boolean; ensure?: boolean; sha?: () => string } = {}) {
  return installFakeShell()
    .handle('gemma_sidecar_status', () => ({ running: o.running ?? true, port: 1, modelLoaded: true }))
    .handle('ensure_gemma_sidecar', () => (o.ensure === false ? Promise.reject('no binary') : { running: true, port: 1, modelLoaded: true }))
    .handle('capture_screen', () => ({ jpegBase64: 'SU1H', sha256: o.sha?.() ?? 'sha-a', width: 1, height: 1 }))
    .handle('gemma_sidecar_request', () => ({ choices: [{ message: message() }] }));
}
const requests = (shell: ReturnType<typeof installFakeShell>) => shell.calls.filter((c) => c.cmd === 'gemma_sidecar_request');

describe('buildScreenContext', () => {
  const full = { imageHash: 'sha-a', screenType: 'slide', relevanceScore: 0.9, summary: '売上の推移', keyItems: ['Q1'], claimsOrNumbers: ['120%'], needsFactCheck: true };
  const prose = (summary: string) => ({ imageHash: 'sha-a', screenType: 'other', relevanceScore: 0.7, summary, keyItems: [], claimsOrNumbers: [], needsFactCheck: false });

  it.each([
    ['clean JSON', { content: JSON_REPLY }, full],
    ['fenced JSON', { content: '```json\n' + JSON_REPLY + '\n```' }, full],
    ['JSON inside prose', { content: `Here it is: ${JSON_REPLY} done.` }, full],
    ['JSON in reasoning_content', { content: '', reasoning_content: `考え中…\n${JSON_REPLY}` }, full],
    ['defaults for missing keys', { content: '{"is_relevant": true}' },
      { imageHash: 'sha-a', screenType: 'other', relevanceScore: 0.9, summary: '', keyItems: [], claimsOrNumbers: [], needsFactCheck: false }],
    ['not relevant', { content: '{"is_relevant": false, "summary": "desktop"}' }, null],
    ['prose: relevance 0.7, cut to 500 characters', { content: `  ${'画'.repeat(600)}  ` }, prose(`${'画'.repeat(500)}…`)],
    ['the answer part of a reasoning text', { reasoning_content: 'Let me look.\nAnswer:\nスライドに売上グラフが表示されています。' }, prose('スライドに売上グラフが表示されています。')],
    ['nothing at all', { content: '  ' }, null],
  ])('%s', async (_name, message, want) => {
    const shell = modelShell(() => message);
    expect(await buildScreenContext()).toEqual(want);
    const req = requests(shell)[0].args as { path: string; body: Record<string, unknown> & { messages: { role: string; content: { type: string; text?: string; image_url?: unknown }[] }[] } };
    expect(req.path).toBe('/v1/chat/completions');
    expect(req.body).toMatchObject({ model: 'local-gemma', temperature: 0.1, max_tokens: 400, repeat_penalty: 1.3, stream: false });
    expect(req.body.messages[0].content[0]).toEqual({ type: 'image_url', image_url: { url: 'data:image/jpeg;base64,SU1H' } });
    expect(req.body.messages[0].content[1].text).toBe([
      'Analyze this screenshot for a meeting assistant. Return JSON only:', '{', '  "is_relevant": true/false,',
      '  "screen_type": "slide|spreadsheet|document|code|browser|chat|desktop|other",', '  "summary": "2-3 sentence summary",',
      '  "key_items": ["item1", "item2"],', '  "claims_or_numbers": ["specific numbers or claims"],', '  "needs_fact_check": true/false', '}',
    ].join('\n'));
  });

  it('an unchanged screen reuses its context without a request; one judged not relevant is analysed again', async () => {
    let relevant = true;
    const shell = modelShell(() => ({ content: relevant ? JSON_REPLY : '{"is_relevant": false}' }));
    await buildScreenContext();
    expect(await buildScreenContext()).toMatchObject({ summary: '売上の推移' });
    expect(requests(shell)).toHaveLength(1);
    clearScreenContextCache();
    relevant = false;
    expect(await buildScreenContext()).toBeNull();
    expect(await buildScreenContext()).toBeNull();
    expect(requests(shell)).toHaveLength(3);
  });

  it('starts the server when it is not running, and gives up when it cannot', async () => {
    const started = modelShell(() => ({ content: JSON_REPLY }), { running: false });
    expect(await buildScreenContext()).toMatchObject({ screenType: 'slide' });
    expect(started.calls.map((c) => c.cmd)).toEqual(['gemma_sidecar_status', 'ensure_gemma_sidecar', 'capture_screen', 'gemma_sidecar_request']);
    clearScreenContextCache();
    const refused = modelShell(() => ({ content: JSON_REPLY }), { running: false, ensure: false });
    expect(await buildScreenContext()).toBeNull();
    expect(refused.calls.map((c) => c.cmd)).toEqual(['gemma_sidecar_status', 'ensure_gemma_sidecar']);
  });

  it('a failing model request gives no context', async () => {
    installFakeShell()
      .handle('gemma_sidecar_status', () => ({ running: true, port: 1, modelLoaded: true }))
      .handle('capture_screen', () => ({ jpegBase64: 'x', sha256: 's', width: 1, height: 1 }))
      .handle('gemma_sidecar_request', () => Promise.reject('HTTP 500'));
    expect(await buildScreenContext()).toBeNull();
  });
});

describe('JSON and answer extraction', () => {
  it.each([
    ['[1, 2]', [1, 2]],
    ['list: [1, 2] end', [1, 2]],
    ['```\n{"a": 1}\n```', { a: 1 }],
    ['{broken', undefined],
  ])('extractJson(%j)', (text, want) => {
    expect(extractJson(text)).toEqual(want);
  });

  it.each([
    ['', null],
    ['考える\n回答：\n画面には会議の議題一覧が出ています', '画面には会議の議題一覧が出ています'],
    ['Answer\nshort', 'Answer\nshort'],
    ['考える\n---\n表計算ソフトで予算表を編集中です', '表計算ソフトで予算表を編集中です'],
    ['Thinking about it.\n\nStep 1 look\n\n画面はブラウザです。\n\n検索結果が表示されています。', '画面はブラウザです。\n\n検索結果が表示されています。'],
    ['a'.repeat(2001), 'a'.repeat(1500)],
  ])('answerPart(%j)', (text, want) => {
    expect(answerPart(text)).toBe(want);
  });
});
