import { describe, expect, it } from 'vitest';
import {
  extractFactCheckTarget, isClaim, lastSentences, MAYBE_WEAK_CLAIM, NOT_SETTLED, TOO_SHORT, WEAK_CLAIM, type FactCheckInput,
} from '../../../src/features/overlay/lib/factCheck';
import { formatElapsed, initialOrbState, levelDotStyle, levelFromDb, orbFrame, orbLevelFromDb, orbStep, ringColor } from '../../../src/features/overlay/lib/level';
import { answerPieces, quoteTarget } from '../../../src/features/overlay/lib/markup';
import { footerCount, panelBadge, statusText } from '../../../src/features/overlay/lib/labels';
import { clickThrough, createDrag, createWindowEffects, windowSize, type WindowOps } from '../../../src/features/overlay/lib/window';
import { FALLBACK_ORB_THEME } from '../../../src/stores/orbThemeStore';

const input = (f: Partial<FactCheckInput>): FactCheckInput => ({
  sessionMode: 'meeting', interviewMessages: [], userInput: null, liveTranscript: '', partialText: '', translationChunks: [], ...f,
});

// 100 characters whose last two sentences have 14 (and, one character longer, 15) characters.
const last14 = 'あ'.repeat(85) + '。' + 'いいいいいい。' + 'うううううう。';
const last15 = 'あ'.repeat(84) + '。' + 'いいいいいいい。' + 'うううううう。';

describe('extractFactCheckTarget', () => {
  it.each([
    ['an interviewer message of 15 characters', input({ sessionMode: 'interview', interviewMessages: [{ role: 'interviewer', text: 'な'.repeat(15) }, { role: 'ai', text: 'x'.repeat(40) }] }),
      { target: 'な'.repeat(15), source: 'interview_msg', sufficient: true }],
    ['an interviewer message of 14 characters falls through to the user input', input({ sessionMode: 'interview', interviewMessages: [{ role: 'interviewer', text: 'な'.repeat(14) }], userInput: `  ${'ね'.repeat(15)}  ` }),
      { target: 'ね'.repeat(15), source: 'user_input', sufficient: true }],
    ['interview messages outside an interview are not used', input({ interviewMessages: [{ role: 'interviewer', text: 'な'.repeat(20) }] }),
      { target: '', source: 'partial_tail', sufficient: false, insufficientReason: TOO_SHORT }],
    ['the last two sentences of the live transcript, 15 characters', input({ liveTranscript: last15 }),
      { target: 'いいいいいいい。うううううう。', source: 'finalized_segment', sufficient: true }],
    ['14 characters: the trimmed tail of the transcript instead', input({ liveTranscript: `  ${last14}  ` }),
      { target: last14, source: 'partial_tail', sufficient: false, insufficientReason: NOT_SETTLED }],
    ['a hedge without a claim is a weak target', input({ liveTranscript: 'たぶん良さそうだよね。うん、そうだね。' }),
      { target: 'たぶん良さそうだよね。うん、そうだね。', source: 'finalized_segment', sufficient: false, insufficientReason: WEAK_CLAIM }],
    ['a hedge with a number is a claim', input({ liveTranscript: 'たぶん3割くらいだよね。うん、そうだね。' }),
      { target: 'たぶん3割くらいだよね。うん、そうだね。', source: 'finalized_segment', sufficient: true }],
    ['the last sentence of the partial text, a claim', input({ partialText: 'ええと。売上は30%増えたよね、すごいよね。' }),
      { target: '売上は30%増えたよね、すごいよね。', source: 'partial_sentence', sufficient: true }],
    ['the last sentence of the partial text, no claim', input({ partialText: 'うーんそうだねえ、どうしようもないねえ。' }),
      { target: 'うーんそうだねえ、どうしようもないねえ。', source: 'partial_sentence', sufficient: false, insufficientReason: MAYBE_WEAK_CLAIM }],
    ['text after the last delimiter is no sentence: the tail', input({ partialText: 'うーんそうだねえ、どうしようもないねえ' }),
      { target: 'うーんそうだねえ、どうしようもないねえ', source: 'partial_tail', sufficient: false, insufficientReason: NOT_SETTLED }],
    ['the tail is the last 200 characters', input({ partialText: 'お'.repeat(50) + 'え'.repeat(200) }),
      { target: 'え'.repeat(200), source: 'partial_tail', sufficient: false, insufficientReason: NOT_SETTLED }],
    ['no transcript: the last chunk of 20 characters', input({ translationChunks: [{ original: 'a', translated: 'b' }, { original: 'x'.repeat(20), translated: 'y' }] }),
      { target: 'x'.repeat(20), source: 'finalized_segment', sufficient: true }],
    ['a chunk without original: its translation', input({ translationChunks: [{ original: '', translated: 'や'.repeat(15) }] }),
      { target: 'や'.repeat(15), source: 'finalized_segment', sufficient: true }],
    ['nothing long enough', input({ liveTranscript: '短い。', translationChunks: [{ original: 'x'.repeat(14), translated: '' }] }),
      { target: '', source: 'partial_tail', sufficient: false, insufficientReason: TOO_SHORT }],
  ])('%s', (_name, given, want) => {
    expect(extractFactCheckTarget(given)).toEqual(want);
  });

  it.each([
    ['価格は100円', true], ['２０２５', true], ['それは違います', true], ['「引用」だけ', true], ['『題名』', true],
    ['うーんそうだねえ', false], ['たぶんね', false], ['API', true], ['ねえ|ねえ', true],
  ])('isClaim(%s) is %s', (text, want) => {
    expect(isClaim(text)).toBe(want);
  });
});

describe('lastSentences', () => {
  it.each([
    ['あいうえお。かきくけこ？さしす', 2, 'あいうえお。かきくけこ？'],
    ['あいうえお。かきくけこ？さしす', 1, 'かきくけこ？'],
    ['はい。あいうえおか。', 2, 'あいうえおか。'],
    ['ab!cdefg?\nxyz', 1, 'cdefg?'],
    ['line one here\nand two!', 2, 'line one hereand two!'],
    ['区切りのない文', 2, ''],
    ['', 1, ''],
  ])('%j, last %i', (text, n, want) => {
    expect(lastSentences(text, n)).toBe(want);
  });
});

describe('levels and time', () => {
  it.each([[-70, 0], [-60, 0], [-33, 0.5], [-6, 1], [0, 1]])('level of %i dB is %f', (db, want) => {
    expect(levelFromDb(db)).toBeCloseTo(want, 6);
  });
  it.each([[-80, 0], [-55, 0], [-33.5, 0.5], [-12, 1], [-3, 1]])('orb level of %f dB is %f', (db, want) => {
    expect(orbLevelFromDb(db)).toBeCloseTo(want, 6);
  });
  it.each([[-1, '00:00'], [Number.NaN, '00:00'], [0, '00:00'], [59_999, '00:59'], [3_599_000, '59:59'], [3_600_000, '01:00:00'], [36_061_000, '10:01:01']])(
    'elapsed %f ms reads %s', (ms, want) => {
      expect(formatElapsed(ms)).toBe(want);
    });
  it('the level dot grows and glows with the level, capped at 1', () => {
    expect(levelDotStyle(0)).toEqual({ transform: 'scale(1)', boxShadow: '0 0 14px rgba(46, 205, 176, 0.2), 0 0 20px rgba(217, 142, 63, 0.09)' });
    expect(levelDotStyle(2)).toEqual({ transform: 'scale(1.22)', boxShadow: '0 0 36px rgba(46, 205, 176, 0.52), 0 0 48px rgba(217, 142, 63, 0.234)' });
  });
});

describe('the orb per frame', () => {
  it('rises fast, falls slowly, pulses on the onset of speech and caps the frame step', () => {
    let s = orbStep(initialOrbState(), 1, 1000);
    expect(s).toMatchObject({ smoothed: 0.55, speaking: true, pulse: 1, t: 1 / 60 });
    expect(s.phase).toBeCloseTo(1.7 / 60, 9);
    // A second later: the step counts as 1/30 s.
    s = orbStep(s, 1, 2000);
    expect(s.smoothed).toBeCloseTo(0.55 * 0.45 + 0.55, 9);
    expect(s.pulse).toBeCloseTo(1 - 2.2 / 30, 9);
    expect(s.t).toBeCloseTo(1 / 60 + 1 / 30, 9);
    // Silence: 8 % of the way down per frame, no new pulse while still speaking.
    const before = s.smoothed;
    s = orbStep(s, 0, 2010);
    expect(s.smoothed).toBeCloseTo(before * 0.92, 9);
    expect(s.pulse).toBeCloseTo(1 - 2.2 / 30 - 2.2 * 0.01, 9);
    // The target is level^0.35: a quiet level still lifts the orb.
    expect(orbStep(initialOrbState(), 0.01, 0).smoothed).toBeCloseTo(0.55 * 0.01 ** 0.35, 9);
    // The pulse never goes below 0.
    expect(orbStep({ ...initialOrbState(), pulse: 0.01, last: 0 }, 0, 33).pulse).toBe(0);
  });

  it('draws breath, blob and bars from the smoothed level', () => {
    const quiet = orbFrame({ ...initialOrbState(), phase: Math.PI / 2 }, FALLBACK_ORB_THEME, 100);
    expect(quiet.blob).toBeNull();
    expect(quiet.halo).toBe(false);
    expect(quiet.coreRadius).toBeCloseTo(34 * 1.02, 9);
    expect(quiet.ringRadius).toBeCloseTo(42 * 1.02, 9);
    for (const b of quiet.bars) expect(b.height).toBeCloseTo(1.8, 9);
    expect(quiet.bars[0].x + 3 * (2.4 + 3.2) + 1.2).toBeCloseTo(50, 9);

    const loud = orbFrame({ ...initialOrbState(), smoothed: 0.5, pulse: 1 }, FALLBACK_ORB_THEME, 100);
    expect(loud.blob).toHaveLength(73);
    expect(loud.halo).toBe(true);
    expect(loud.ringOpacity).toBeCloseTo(0.06 + 0.11 + 0.45, 9);
    expect(loud.ringWidth).toBeCloseTo(0.8 + 0.6 + 2.5, 9);
    expect(loud.ringRadius).toBeCloseTo(42 * (1 + 0.025 + 0.12) * 1.03, 9);
    // Bars 0, 3 and 6 at t = 0: the outer ones weigh 1/7, the middle one 1.
    expect([0, 3, 6].map((i) => loud.bars[i].height.toFixed(4))).toEqual(['6.3538', '10.2250', '6.1965']);
  });

  it('cycles the ring colour through the theme, one step per 3.2 s', () => {
    const c = [{ r: 0, g: 0, b: 0 }, { r: 100, g: 200, b: 50 }];
    const at = (t: number) => Object.values(ringColor(c, t)).map((v) => Math.round(v * 1000) / 1000);
    expect([at(0), at(1.6), at(3.2), at(4.8), at(6.4)]).toEqual([[0, 0, 0], [50, 100, 25], [100, 200, 50], [50, 100, 25], [0, 0, 0]]);
  });
});

describe('the window', () => {
  it.each([
    ['hidden', 300, { width: 540, height: 1 }], ['compact', 47.2, { width: 540, height: 52 }], ['expanded', 0, { width: 540, height: 8 }],
  ] as const)('%s with content %f high', (mode, h, want) => {
    expect(windowSize(mode, h)).toEqual(want);
  });
  it.each([['hidden', false, true], ['compact', false, false], ['expanded', true, true], ['folded', false, false]] as const)(
    'click-through in %s with pass-through %s: %s', (mode, pass, want) => {
      expect(clickThrough(mode, pass)).toBe(want);
    });

  function fakeOps() {
    const log: string[] = [];
    const ops: WindowOps = {
      setSize: async (w, h) => log.push(`size ${w}x${h}`),
      setIgnoreCursorEvents: async (i) => log.push(`ignore ${i}`),
      outerPosition: async () => ({ x: 500, y: 300 }),
      setPosition: async (x, y) => log.push(`move ${x},${y}`),
    };
    return { ops, log };
  }

  it('applies size and click-through only when they change', () => {
    const { ops, log } = fakeOps();
    const fx = createWindowEffects(ops);
    fx.apply('hidden', 120, false);
    fx.apply('hidden', 200, false);
    fx.apply('compact', 48, false);
    fx.apply('compact', 48, true);
    fx.apply('expanded', 400, true);
    expect(log).toEqual(['size 540x1', 'ignore true', 'size 540x52', 'ignore false', 'ignore true', 'size 540x404']);
  });

  it('a 2 px gesture is a click; a 4 px one moves the window in physical pixels and is no click', async () => {
    const { ops, log } = fakeOps();
    const drag = createDrag(ops);
    drag.press(100, 100, 2);
    await Promise.resolve();
    drag.move(101, 100, 2);
    expect(drag.release()).toBe(true);
    drag.press(100, 100, 1.5);
    await Promise.resolve();
    drag.move(101, 101.1, 1.5);
    drag.move(102.7, 100, 1.5);
    expect(drag.release()).toBe(false);
    drag.move(200, 200, 1);
    await Promise.resolve();
    expect(log).toEqual(['move 502,300', 'move 502,302', 'move 504,300']);
  });
});

describe('texts', () => {
  it.each([
    ['**結論** 賛成です', [{ bold: true, text: '結論' }, { bold: false, text: ':  賛成です' }]],
    ['**結論**：賛成', [{ bold: true, text: '結論' }, { bold: false, text: '：賛成' }]],
    ['**結論**: 賛成', [{ bold: true, text: '結論' }, { bold: false, text: ': 賛成' }]],
    ['前置き **強調**', [{ bold: false, text: '前置き ' }, { bold: true, text: '強調' }]],
    ['<b>タグ</b> はそのまま', [{ bold: false, text: '<b>タグ</b> はそのまま' }]],
  ])('answer line %j', (line, want) => {
    expect(answerPieces(line)).toEqual(want);
  });
  it('quotes a target of more than 100 characters cut with "…"', () => {
    expect(quoteTarget('a'.repeat(100))).toBe('a'.repeat(100));
    expect(quoteTarget('a'.repeat(101))).toBe(`${'a'.repeat(100)}…`);
  });
  it.each([
    [{ meetingTitle: '', isRecording: false, isPaused: false, translationLanguage: null, elapsedMs: 0 }, '準備完了'],
    [{ meetingTitle: '', isRecording: true, isPaused: false, translationLanguage: null, elapsedMs: 65_000 }, '録音中 · 01:05'],
    [{ meetingTitle: '', isRecording: true, isPaused: false, translationLanguage: 'en', elapsedMs: 0 }, '翻訳中 · 00:00'],
    [{ meetingTitle: '', isRecording: true, isPaused: true, translationLanguage: 'en', elapsedMs: 0 }, '一時停止中 · 00:00'],
    [{ meetingTitle: '定例', isRecording: true, isPaused: true, translationLanguage: null, elapsedMs: 0 }, '定例 · 00:00'],
  ])('status text %#', (s, want) => {
    expect(statusText(s)).toBe(want);
  });
  it('badge and footer count', () => {
    expect([panelBadge('en', 'ondevice'), panelBadge(null, 'cloud'), panelBadge(null, 'ondevice')]).toEqual(['EN→JA', 'クラウド', 'オンデバイス']);
    expect([footerCount('en', 3, 'abc'), footerCount(null, 3, 'abc'), footerCount(null, 0, '')]).toEqual(['3 件', '3 文字', '']);
  });
});
