import { describe, expect, it } from 'vitest';
import { parseChatBlocks } from '../../../src/features/chat/lib/blocks';
import { chatScope, chatStreamBody, contextLabel, failureText, type ScopeInput } from '../../../src/features/chat/lib/scope';
import { cut, durationText, newestFive, pickerLine, sessionLabel } from '../../../src/features/chat/lib/labels';
import { joinBlocks, toSpeechRate } from '../../../src/features/chat/lib/audio';

describe('parseChatBlocks', () => {
  const one = (line: string) => parseChatBlocks(line)[0];
  it.each([
    ['Tags: 会議、決定事項, TODO', { kind: 'keywords', items: ['会議', '決定事項', 'TODO'] }],
    ['キーワード：予算，  採用', { kind: 'keywords', items: ['予算', '採用'] }],
    ['tags:alpha', { kind: 'keywords', items: ['alpha'] }],
    ['タグ: ', { kind: 'paragraph', parts: [{ text: 'タグ:' }] }],
    ['> 引用 **強調**', { kind: 'quote', parts: [{ text: '引用 ' }, { text: '強調', strong: true }] }],
    ['決定事項：来週リリース', { kind: 'quote', parts: [{ text: '決定事項: 来週リリース' }] }],
    ['Next Steps: ship', { kind: 'quote', parts: [{ text: 'Next Steps: ship' }] }],
    ['note: lower case is a paragraph', { kind: 'paragraph', parts: [{ text: 'note: lower case is a paragraph' }] }],
    ['12. **重要** な点', { kind: 'numbered', number: '12', parts: [{ text: '重要', strong: true }, { text: ' な点' }] }],
    ['1.no space', { kind: 'paragraph', parts: [{ text: '1.no space' }] }],
    ['・ 箇条書き', { kind: 'bullet', parts: [{ text: '箇条書き' }] }],
    ['● 丸', { kind: 'bullet', parts: [{ text: '丸' }] }],
    ['- __下線__ と ** 片側', { kind: 'bullet', parts: [{ text: '下線', strong: true }, { text: ' と  片側' }] }],
    ['* star', { kind: 'bullet', parts: [{ text: 'star' }] }],
    ['## 見出し **太字**', { kind: 'heading', text: '見出し 太字' }],
    ['#### four is a paragraph', { kind: 'paragraph', parts: [{ text: '#### four is a paragraph' }] }],
    ['**全体が太字**', { kind: 'heading', text: '全体が太字' }],
    ['<img src=x onerror=alert(1)>', { kind: 'paragraph', parts: [{ text: '<img src=x onerror=alert(1)>' }] }],
  ])('%s', (line, block) => {
    expect(one(line)).toEqual(block);
  });

  it('trims lines, skips blank ones, and gives nothing for a blank text', () => {
    expect(parseChatBlocks('  ## A  \n\n\r\n   \n本文').map((b) => b.kind)).toEqual(['heading', 'paragraph']);
    expect(parseChatBlocks(' \n \n')).toEqual([]);
  });
});

describe('chatScope and contextLabel', () => {
  const c = (id: string) => ({ id });
  const base: ScopeInput = { contextMode: 'fallback', contextSessionId: null, conversationState: null, candidates: [] };
  it.each<[string, Partial<ScopeInput>, object, string]>([
    ['a fixed session wins over everything', { contextMode: 'fixed', contextSessionId: 's1', conversationState: { active_session_id: 's2', active_session_title: 'B' }, candidates: [c('a'), c('b')] },
      { ui_scope: 'session_detail', current_session_id: 's1' }, '定例を参照中'],
    ['fixed without an id falls through', { contextMode: 'fixed', candidates: [] }, { ui_scope: 'global_all' }, '質問に応じて自動で判断'],
    ['the conversation settled on a session', { conversationState: { active_session_id: 's2', active_session_title: 'B' }, candidates: [c('a')] },
      { ui_scope: 'session_detail', current_session_id: 's2' }, 'Bを参照中'],
    ['one candidate', { candidates: [c('a')] }, { ui_scope: 'session_detail', current_session_id: 'a' }, '最近のセッションを優先'],
    ['several candidates', { contextMode: 'auto-matched', candidates: [c('a'), c('b'), c('c')] },
      { ui_scope: 'global_all', current_session_id: 'a', recent_session_ids: ['a', 'b', 'c'] }, '最近のセッションを優先'],
    ['nothing', {}, { ui_scope: 'global_all' }, '質問に応じて自動で判断'],
  ])('%s', (_name, input, scope, label) => {
    const i = { ...base, ...input };
    expect(chatScope(i)).toEqual(scope);
    expect(contextLabel({ ...i, titleOf: (id) => (id === 's1' ? '定例' : undefined) })).toBe(label);
  });

  it('names a fixed session of unknown title "セッションを参照中"', () => {
    expect(contextLabel({ ...base, contextMode: 'fixed', contextSessionId: 'x', titleOf: () => undefined })).toBe('セッションを参照中');
  });

  it('leaves the optional keys out of the body and strips a leading "Error:"', () => {
    expect(chatStreamBody('q', { ui_scope: 'global_all' }, [], '', null)).toEqual({ message: 'q', ui_scope: 'global_all', history: [] });
    expect(chatStreamBody('q', { ui_scope: 'session_detail', current_session_id: 's' }, [{ role: 'user', text: 'a' }], 'sum', { k: 1 })).toEqual({
      message: 'q', ui_scope: 'session_detail', current_session_id: 's', history: [{ role: 'user', text: 'a' }], conversation_summary: 'sum', conversation_state: { k: 1 },
    });
    expect(failureText('Error:  Not authenticated')).toBe('Not authenticated');
    expect(failureText('401: {"error":"x"}')).toBe('401: {"error":"x"}');
  });
});

describe('session labels', () => {
  const at = new Date(2025, 3, 2, 9, 5).toISOString();
  it.each([
    [{ id: 'abcdefghijk', title: 'とても長いタイトルのセッションで十八文字を超えます', createdAt: at }, '4/2 09:05 とても長いタイトルのセッションで十八…'],
    [{ id: 'x', title: '短い', created_at: at }, '4/2 09:05 短い'],
    [{ id: 'x', title: '二十二文字を超えるタイトルは二十二文字で切られて点が付きます' }, '二十二文字を超えるタイトルは二十二文字で切ら…'],
    [undefined, 'abcdefgh...'],
  ])('%#', (session, label) => {
    expect(sessionLabel(session, 'abcdefghijk')).toBe(label);
  });

  it('the picker line: date, duration and mode when known', () => {
    expect(pickerLine({ id: 'a', createdAt: at, durationSec: 59 * 60 + 30, mode: 'meeting' })).toBe('4/2 09:05 · 59分 · 会議');
    expect(pickerLine({ id: 'a', createdAt: at, durationSec: 3 * 3600 + 7 * 60 })).toBe('4/2 09:05 · 3時間7分');
    expect(pickerLine({ id: 'a', durationSec: 0, mode: '' })).toBe('');
    expect([durationText(17), durationText(60), durationText(3600)]).toEqual(['17秒', '1分', '1時間0分']);
    expect(cut('abc', 3)).toBe('abc');
  });

  it('newestFive sorts by either creation key', () => {
    const s = (id: string, day: number, snake = false) => ({ id, ...(snake ? { created_at: `2025-04-0${day}T00:00:00Z` } : { createdAt: `2025-04-0${day}T00:00:00Z` }) });
    expect(newestFive([s('a', 1), s('b', 6, true), s('c', 3), s('d', 2), s('e', 5), s('f', 4, true)]).map((x) => x.id)).toEqual(['b', 'e', 'f', 'c', 'd']);
  });
});

describe('voice samples', () => {
  it('joins blocks and keeps every third sample of 48 kHz', () => {
    const joined = joinBlocks([Float32Array.from([0, 1, 2, 3]), Float32Array.from([4, 5, 6])]);
    expect([...joined]).toEqual([0, 1, 2, 3, 4, 5, 6]);
    expect([...toSpeechRate(joined, 48000)]).toEqual([0, 3, 6]);
    expect([...toSpeechRate(joined, 16000)]).toEqual([...joined]);
    // 44.1 kHz: index floor(i × 2.75625) for i below 7 × 16000 / 44100 = 2.54
    expect([...toSpeechRate(joined, 44100)]).toEqual([0, 2, 5]);
    expect(toSpeechRate(new Float32Array(44100), 44100).length).toBe(16000);
  });
});
