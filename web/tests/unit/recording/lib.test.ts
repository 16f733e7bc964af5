import fc from 'fast-check';
import { describe, expect, it, vi } from 'vitest';
import { buildTranslationTranscript, parseTranslationTranscript, withoutTranslationLabels } from '../../../src/lib/translationTranscript';
import { retryErrorText, retryWithBackoff } from '../../../src/features/recording/lib/retry';
import { transcriptChunks, transcriptSaveFailure } from '../../../src/features/recording/lib/transcript';
import { isRepeatedFinal, isUsableTranslation, liveTurn, sourceLanguageFor, withBackupTail, withOnDeviceFinal } from '../../../src/features/recording/lib/relay';
import { buildRecordingTitle } from '../../../src/features/recording/lib/title';
import { apiErrorFromFailure } from '../../../src/api/errors';
import { useFakeTime } from '../harness';

describe('stored translation transcript', () => {
  const pair = (original: string, translated: string) => ({ original, translated });
  it.each([
    ['both sides: translations under ORIGINAL, originals under TRANSLATION',
      [pair('hello', 'こんにちは'), pair('bye', 'さようなら')],
      '===ORIGINAL===\nこんにちは\nさようなら\n===TRANSLATION===\nhello\nbye'],
    ['blank pieces are left out', [pair('hello', '  '), pair(' ', 'やあ'), pair('bye', 'さようなら')],
      '===ORIGINAL===\nやあ\nさようなら\n===TRANSLATION===\nhello\nbye'],
    ['all translations blank: the originals alone, no labels', [pair('hello', ''), pair('bye', ' ')], 'hello\nbye'],
    ['all originals blank: the translations alone', [pair('', 'やあ')], 'やあ'],
    ['nothing at all', [pair(' ', '')], ''],
    ['the marker texts are kept as written', [pair('x', '(翻訳不可)')], '===ORIGINAL===\n(翻訳不可)\n===TRANSLATION===\nx'],
  ])('builds: %s', (_name, pairs, text) => {
    expect(buildTranslationTranscript(pairs)).toBe(text);
  });

  it.each([
    ['the four-line form swaps back', '===ORIGINAL===\nこんにちは\n===TRANSLATION===\nhello', { source: 'hello', translation: 'こんにちは' }],
    ['without the separator the whole text is the source', 'hello\nworld', { source: 'hello\nworld', translation: '' }],
    ['a lone leading label is dropped', '===ORIGINAL===\nhello ', { source: 'hello', translation: '' }],
    ['without the leading label the part before is still the translation', 'やあ\n===TRANSLATION===\nhi', { source: 'hi', translation: 'やあ' }],
    ['only the first separator splits', 'a\n===TRANSLATION===\nb\n===TRANSLATION===\nc', { source: 'b\n===TRANSLATION===\nc', translation: 'a' }],
  ])('parses: %s', (_name, text, parsed) => {
    expect(parseTranslationTranscript(text)).toEqual(parsed);
  });

  it('reads back what it wrote, and the clean text drops both labels', () => {
    const text = buildTranslationTranscript([pair('hello', 'こんにちは'), pair('bye', 'さようなら')]);
    expect(parseTranslationTranscript(text)).toEqual({ source: 'hello\nbye', translation: 'こんにちは\nさようなら' });
    expect(withoutTranslationLabels(text)).toBe('こんにちは\nさようなら\n\nhello\nbye');
  });
});

describe('retryWithBackoff', () => {
  it.each([
    ['a 503 three times: waits 600 and 1,200 ms, then gives up', ['503: busy', '503: busy', '503: busy'], 3, [600, 1200], { ok: false, error: '503: busy' }],
    ['a 400 once', ['400: {"error":"bad"}'], 1, [], { ok: false, error: '400: {"error":"bad"}' }],
    ['a 429 then success', ['429: slow down', 'ok'], 2, [600], { ok: true, result: 'ok' }],
    ['a network failure then success', [new Error('connection refused'), 'ok'], 2, [600], { ok: true, result: 'ok' }],
    ['a 404 is final', ['404: nope'], 1, [], { ok: false, error: '404: nope' }],
  ])('%s', async (_name, answers, tries, waits, result) => {
    useFakeTime();
    const at: number[] = [];
    let n = 0;
    const op = vi.fn(async () => {
      at.push(Date.now());
      const a = answers[n++];
      if (a === 'ok') return 'ok';
      throw typeof a === 'string' ? apiErrorFromFailure(a) : a;
    });
    const run = retryWithBackoff(op, 'label');
    await vi.runAllTimersAsync();
    expect(await run).toEqual(result.ok ? result : { ...result, failure: expect.anything() });
    expect(op).toHaveBeenCalledTimes(tries);
    expect(at.slice(1).map((t, i) => t - at[i])).toEqual(waits);
  });

  it.each([
    ['status and 160 characters of the folded rest', `500:   ${'x'.repeat(10)}\n\n  ${'y'.repeat(200)}`, `500: ${'x'.repeat(10)} ${'y'.repeat(149)}`],
    ['a plain message as it is', 'Network down', 'Network down'],
    ['an empty message', '', 'unknown error'],
    ['digits without a colon are no status', '5034 items', '5034 items'],
  ])('error text: %s', (_name, message, text) => {
    expect(retryErrorText(new Error(message))).toBe(text);
  });
});

describe('transcript chunks', () => {
  it('95 s and 1,000 characters give 4 slices of 250 ending at 95,000 ms', () => {
    const text = 'あ'.repeat(1000);
    const chunks = transcriptChunks(text, 95_000);
    expect(chunks.map((c) => [c.text.length, c.startMs, c.endMs])).toEqual([
      [250, 0, 30_000], [250, 30_000, 60_000], [250, 60_000, 90_000], [250, 90_000, 95_000],
    ]);
  });

  it('a short recording is one chunk; blank slices are dropped; slices are trimmed and split by character', () => {
    expect(transcriptChunks('  hello  ', 1_000)).toEqual([{ text: 'hello', startMs: 0, endMs: 1_000 }]);
    expect(transcriptChunks('ab      ', 120_000).map((c) => c.text)).toEqual(['ab']);
    expect(transcriptChunks('😀😀😀😀', 60_000).map((c) => c.text)).toEqual(['😀😀', '😀😀']);
  });

  it('names the session, the size and the source when the save failed', () => {
    expect(transcriptSaveFailure('503: busy', 'session-1234567890', 1234, 'device_sherpa')).toBe(
      '文字起こしの保存に失敗しました: 503: busy (session=…34567890 / 1.2k字 / source=device_sherpa)',
    );
  });
});

describe('relay rules', () => {
  it.each([
    ['the same text', 'abcde', 'abcde', true],
    ['a part of the last', 'bcd', 'abcde', true],
    ['6 characters containing the 5 (under 6.5)', 'abcdef', 'abcde', true],
    ['11 characters containing the 5', 'abcdefghijk', 'abcde', false],
    ['another text', 'xyz', 'abcde', false],
    ['anything after nothing', 'a', '', false],
  ])('final repeated: %s', (_name, text, last, repeated) => {
    expect(isRepeatedFinal(text, last)).toBe(repeated);
  });

  it.each([
    ['kana is kept even when it equals the source', 'テスト', 'テスト', true],
    ['ASCII only for an English source', 'hello world', 'hello world!', false],
    ['the source again, whitespace aside', '你好 世界', '你好世界', false],
    ['kanji without kana that differs', '你好', '今日', true],
    ['hiragana', 'hello', 'こんにちは', true],
  ])('usable translation: %s', (_name, source, translated, usable) => {
    expect(isUsableTranslation(source, translated)).toBe(usable);
  });

  it.each([
    ['en', 'en'], ['english', 'en'], ['zh', 'zh'], ['chinese', 'zh'], ['ko', 'ko'], ['korean', 'ko'],
    ['auto', 'auto'], ['multilingual', 'auto'], ['ja', 'auto'], ['toString', 'auto'], [null, 'auto'],
  ])('source language of %s is %s', (key, word) => {
    expect(sourceLanguageFor(key)).toBe(word);
  });

  it.each([
    ['40 characters at 1,500 ms start at 0', 'x'.repeat(40), 1_500, 0, 't-0-xxxxxxxxxxxxxxxxxxxx'],
    ['9 characters with blanks at 12,345 ms', 'ab cd ef ', 12_345, 11_895, 't-12000-abcdef'],
    ['the key takes 20 characters before removing blanks', `${'a '.repeat(15)}`, 60_000, 58_500, 't-59000-aaaaaaaaaa'],
  ])('turn: %s', (_name, text, elapsed, startMs, stableKey) => {
    expect(liveTurn(text, elapsed, 7, 's1')).toEqual({
      id: 'turn-7', sessionId: 's1', speakerId: null, speakerLabel: 'unknown', startMs, endMs: elapsed, text,
      source: 'live_stt', revision: 0, stableKey,
    });
  });

  it.each([
    ['the last window after the text so far, its seam once', '今日は会議の議題を確認します', '確認します次に予算です', '今日は会議の議題を確認します次に予算です'],
    ['no common seam: added as it is', 'これまでの話', 'まとめ', 'これまでの話まとめ'],
    ['a seam of at most 12 characters', 'a'.repeat(30), 'a'.repeat(20), 'a'.repeat(38)],
    ['nothing before it', '', 'はじめまして', 'はじめまして'],
    ['a final holding the whole text replaces it', '今日は', '今日は晴れです', '今日は晴れです'],
    ['characters, not code units, meet at the seam', 'ok😀', '😀go', 'ok😀go'],
  ])('on-device final: %s', (_name, live, final, text) => {
    expect(withOnDeviceFinal(live, final)).toBe(text);
  });

  const cloud = '今日は予算を決めました。次回の会議は来週の水曜日に開きます。';
  it.each([
    ['a tail the cloud already holds adds nothing', cloud, '次回の会議は来週の水曜日に開きます。', cloud],
    ['punctuation and blanks aside', cloud, '次回の会議は 来週の水曜日に開きます', cloud],
    ['its heard sentences go, its new one stays', cloud, '来週の水曜日に開きます。以上で終わります。', `${cloud}以上で終わります。`],
    ['a sentence the cloud cut short is completed at its seam', '今日は予算を決めました。次回は', '次回は来週です。', '今日は予算を決めました。次回は来週です。'],
    ['a tail of other words is added', cloud, 'では解散します。', `${cloud}では解散します。`],
    ['an English tail, case aside', 'We agreed on the budget. See you next week.', 'see you next week', 'We agreed on the budget. See you next week.'],
    ['no cloud text: the tail alone', '', '以上です。', '以上です。'],
  ])('backup tail after the cloud text: %s', (_name, live, tail, text) => {
    expect(withBackupTail(live, tail)).toBe(text);
  });

  it('a backup tail never adds a sentence the cloud text already ends with, and keeps every new one', () => {
    const POOL = ['予算を決めました。', '次回は来週です。', '資料を送ります。', '議事録を共有します。', '採用は二名です。', '以上で終わります。', '質問はありますか？'];
    fc.assert(
      fc.property(fc.shuffledSubarray(POOL, { minLength: 1 }), fc.nat(), fc.nat(), fc.boolean(), (picked, heardCut, liveCut, bare) => {
        const cut = 1 + (liveCut % picked.length);
        const [said, fresh] = [picked.slice(0, cut), picked.slice(cut)];
        const heard = said.slice(said.length - (heardCut % (said.length + 1)));
        const tail = [...heard, ...fresh].map((t) => (bare ? t.replace(/[。？]/, ' ') : t)).join('');
        const live = said.join('');
        const expected = fresh.length === 0 ? live : live + (bare ? fresh.map((t) => t.replace(/[。？]/, ' ')).join('').trim() : fresh.join(''));
        expect(withBackupTail(live, tail)).toBe(expected);
      }),
    );
  });

  it('a turn without a session has no sessionId key', () => {
    expect(liveTurn('hi', 100, 1, null)).not.toHaveProperty('sessionId');
  });
});

describe('recording title', () => {
  const at = new Date(2026, 0, 5, 9, 7);
  it.each([
    ['lecture', null, '講義 1/5 09:07'],
    ['meeting', null, '会議 1/5 09:07'],
    ['interview', null, '面接 1/5 09:07'],
    ['translate', 'multilingual', '翻訳 (多言語) 1/5 09:07'],
    ['translate', 'en', '翻訳 (en) 1/5 09:07'],
    ['translate', null, '翻訳 1/5 09:07'],
  ] as const)('%s with %s', (mode, key, title) => {
    expect(buildRecordingTitle(mode, key, at)).toBe(title);
  });
});
