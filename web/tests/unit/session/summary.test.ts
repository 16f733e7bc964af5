import { describe, expect, it } from 'vitest';
import { normalizeSummaryJson, playlistItems, playlistStatus, quickDigest, v2Status } from '../../../src/features/session/lib/artifacts';
import {
  bannerText,
  flowEntries,
  flowEmptyText,
  hasContent,
  isCurrentFlow,
  lectureBlock,
  overviewStatus,
  overviewView,
  quality,
  seekMs,
  showsSummary,
  visibleItems,
  type OverviewInput,
} from '../../../src/features/session/lib/overview';
import type { SummaryV2 } from '../../../src/api/records';

describe('quick digest', () => {
  it('five tagged bullets under ## 重要ポイント give three untagged points', () => {
    const markdown = ['# ダイジェスト', '[summary] 予算の方向性を確認した。', '', '## 重要ポイント', ...[1, 2, 3, 4, 5].map((n) => `- [fact] 論点${n}`)].join('\n');
    expect(quickDigest({ result: { markdown } })).toEqual({ topicSummary: '予算の方向性を確認した。', points: ['論点1', '論点2', '論点3'], keywords: [] });
  });

  it('splits keywords at commas, 、, blanks and ・, drops # and repeats, keeps six', () => {
    const markdown = '## Key Points\n* one\n## Keywords\n#予算, 人員、予算 採用・#評価\n- 期限,目標, 採用\n## その他\n[note] outside any section';
    expect(quickDigest({ result: { markdown } })).toEqual({ topicSummary: 'outside any section', points: ['one'], keywords: ['予算', '人員', '採用', '評価', '期限', '目標'] });
  });

  it('reads the JSON first, then the Markdown, then the topic summary', () => {
    const json = { tldr: [{ text: '要旨' }], highlights: ['[decision] 決めた', '[fact]見た', 'c', 'd'], keywords: [{ text: 'k1' }, 'k2'] };
    expect(quickDigest({ result: { json: JSON.stringify(json), markdown: '## 重要ポイント\n- x' } })).toEqual({ topicSummary: '要旨', points: ['決めた', '見た', 'c'], keywords: ['k1', 'k2'] });
    expect(quickDigest({ result: { json: { bottomLine: '' }, markdown: '## 重要ポイント\n- x' } })?.points).toEqual(['x']);
    expect(quickDigest({ result: { json: '{not json', topicSummary: ' 話題 ' } })).toEqual({ topicSummary: '話題', points: [], keywords: [] });
    expect(quickDigest({ result: {} })).toBeNull();
    expect(quickDigest(null)).toBeNull();
  });
});

describe('the earlier summary JSON', () => {
  it('takes the first sentence of the overview as the conclusion', () => {
    expect(normalizeSummaryJson({ overview: '今日は予算を決めた。次回は来週。' })?.bottomLine).toBe('今日は予算を決めた。');
    expect(normalizeSummaryJson({ overview: 'x'.repeat(130) })?.bottomLine).toBe('x'.repeat(120));
    expect(normalizeSummaryJson({ overview: 'a', bottomLine: '結論' })?.bottomLine).toBe('結論');
  });

  it('fills the title, tldr and timeline from the theme and the sections; keyword strings become entries', () => {
    const j = normalizeSummaryJson(JSON.stringify({
      theme: { text: ' 光合成 ' },
      sections: [{ title: '導入', body: '葉の話。続き。' }, { bullets: ['水', { text: '光' }] }, {}],
      keywords: ['葉', { text: '' }, { text: '光' }, 3],
    }))!;
    expect(j.suggestedTitle).toBe('光合成');
    expect(j.tldr).toEqual(['葉の話。', '水']);
    expect(j.timeline.map((t) => [t.title, t.summary])).toEqual([['導入', '葉の話。続き。'], ['セクション 2', '水 / 光']]);
    expect(j.keywords).toEqual(['葉', '光']);
    expect(normalizeSummaryJson({ highlights: ['h1'], tldr: [] })?.tldr).toEqual(['h1']);
  });

  it('counts unreadable JSON text as absent', () => {
    expect(normalizeSummaryJson('{oops')).toBeNull();
    expect(normalizeSummaryJson('[1,2]')).toBeNull();
    expect(normalizeSummaryJson(undefined)).toBeNull();
  });
});

describe('statuses and the playlist', () => {
  it.each([
    ['READY', 'ready', 'ready'],
    ['completed', 'unknown', 'ready'],
    ['Running', 'running', 'running'],
    ['pending', 'pending', 'pending'],
    ['timeout', 'timeout', 'failed'],
    ['failed', 'failed', 'failed'],
    ['done', 'unknown', 'unknown'],
    [undefined, 'unknown', 'unknown'],
  ])('%s: polled as %s, shown as %s', (status, polled, shown) => {
    expect(v2Status({ status })).toBe(polled);
    expect(overviewStatus(status)).toBe(shown);
  });

  it('takes the first list of items and drops those without a start', () => {
    expect(playlistItems({ status: 'completed', result: { json: JSON.stringify({ items: [{ title: 'a', startMs: 1500, endMs: 3000 }, { title: 'no start' }] }) } }))
      .toEqual([{ id: 'pl-0', title: 'a', startSec: 1.5, endSec: 3, summary: '', confidence: undefined, label: '' }]);
    expect(playlistItems({ items: [{ id: 'x', startSec: 2 }], result: { items: [{ startSec: 9 }] } }).map((p) => p.id)).toEqual(['x']);
    expect(playlistItems({ result: { json: '[{"startSec":4}]' } }).map((p) => p.startSec)).toEqual([4]);
    expect([playlistStatus({ status: 'COMPLETED' }), playlistStatus({ status: 'queued' })]).toEqual(['completed', 'unknown']);
  });
});

const item = (id: string, extra: Record<string, unknown> = {}) => ({ id, category: 'fact', text: id, ...extra });

describe('the view', () => {
  it('hides items hidden by the backend or here, and orders by orderIndex, then anchorMs (missing last)', () => {
    const v2: SummaryV2 = { items: [item('c', { anchorMs: 5 }), item('b', { orderIndex: 1 }), item('a', { orderIndex: 1, anchorMs: 9 }), item('h', { hidden: true }), item('local'), item('d', { anchorMs: 1 })] };
    expect(visibleItems(v2, new Set(['local'])).map((i) => i.id)).toEqual(['d', 'c', 'a', 'b']);
  });

  const v2Only = (s: SummaryV2) => hasContent(s, visibleItems(s, new Set()), null, null);
  it.each([
    ['all items hidden', { items: [item('a', { hidden: true })] }, false],
    ['an overview', { overview: 'o' }, true],
    ['a headline', { headline: 'h' }, true],
    ['a visible item', { items: [item('a')] }, true],
    ['rendered Markdown', { renderedMarkdown: '# x' }, true],
    ['a lecture addendum', { lectureAddendum: { theme: 'T' } }, true],
    ['an empty lecture addendum', { lectureAddendum: { sections: [] } }, false],
  ])('v2 content with %s: %s', (_, v2, content) => expect(v2Only(v2 as SummaryV2)).toBe(content));

  it('counts an earlier JSON, or a digest with a topic or points, as content', () => {
    expect(hasContent(null, [], normalizeSummaryJson({}), null)).toBe(true);
    expect(hasContent(null, [], null, { topicSummary: '', points: [], keywords: ['k'] })).toBe(false);
    expect(hasContent(null, [], null, { topicSummary: '', points: ['p'], keywords: [] })).toBe(true);
  });

  it.each([
    ['running', true, '新しい要約を生成しています。最新版は数秒後に更新されます。'],
    ['running', false, '要約を生成しています。'],
    ['failed', true, '要約の再生成に失敗しました。既存の要約を表示しています。'],
    ['failed', false, '要約の生成に失敗しました。'],
    ['pending', false, '要約の生成を待機しています。'],
    ['pending', true, null],
    ['ready', false, null],
    ['unknown', true, null],
  ] as const)('banner when %s with content %s', (status, content, text) => expect(bannerText(status, content)).toBe(text));

  it.each([
    [0.7, 'high', '品質: 高 (0.70)'],
    [0.699, 'mid', '品質: 中 (0.70)'],
    [0.4, 'mid', '品質: 中 (0.40)'],
    [0.1234, 'low', '品質: 低 (0.12)'],
  ])('quality %s is %s', (c, level, label) => expect(quality({ quality: { avgConfidence: c } })).toEqual({ level, label }));
  it('shows no quality badge without a number', () => expect(quality({ quality: {} })).toBeNull());

  it('takes lecture material from the addendum, else from a lecture earlier JSON', () => {
    const v2 = { lectureAddendum: { sections: [{ title: '1章', bullets: ['a', ''], anchorMs: 1000 }], terms: [{ term: 'ATP', definition: 'エネルギー' }, { definition: 'no term' }], exercises: [{ question: 'Q?', answer: 'A!' }, { answer: 'x' }], formulasOrProcedures: ['E=mc²'] } };
    expect(lectureBlock('meeting', v2, null)).toEqual({
      theme: '', sections: [{ title: '1章', bullets: ['a'], anchorMs: 1000 }], terms: [{ term: 'ATP', definition: 'エネルギー' }],
      formulas: ['E=mc²'], studyGuide: [], exercises: [{ question: 'Q?', answer: 'A!' }],
    });
    const json = normalizeSummaryJson({ type: 'Class notes', theme: { text: '熱' }, exercises: [{ text: '問1' }], formulasOrProcedures: [{ formula: 'Q=mcΔT' }], studyGuide: { review: '復習する' } });
    expect(lectureBlock(null, null, json)).toMatchObject({ theme: '熱', formulas: ['Q=mcΔT'], studyGuide: ['復習する'], exercises: [{ question: '問1', answer: '' }] });
    expect(lectureBlock('meeting', null, normalizeSummaryJson({ theme: { text: '熱' } }))).toBeNull();
    expect(lectureBlock('lecture', null, normalizeSummaryJson({}))).toBeNull();
  });

  it('builds the flow from the timeline, else the playlist; highlights while the player is in it', () => {
    const json = normalizeSummaryJson({ timeline: [{ topic: '導入', summary: 'あ'.repeat(100), startMs: 0, endMs: 30_000, segmentIds: ['s1'] }, { startMs: 40_000 }] })!;
    const flow = flowEntries(json, []);
    expect(flow.map((f) => [f.title, f.summary.length, f.segmentId])).toEqual([['導入', 97, 's1'], ['セクション 2', 0, null]]);
    expect([isCurrentFlow(flow[0], 29_999), isCurrentFlow(flow[0], 30_000), isCurrentFlow(flow[1], 99_999), isCurrentFlow(flow[1], 100_000)]).toEqual([true, false, true, false]);
    expect(flowEntries(null, playlistItems({ items: [{ startSec: 5, title: '' }] })).map((f) => [f.title, f.startSec])).toEqual([['セクション 1', 5]]);
  });

  it.each([
    ['pending', '会話の流れを生成中です...'],
    ['running', '会話の流れを生成中です...'],
    ['failed', '会話の流れの生成に失敗しました。要約を再生成すると再試行されます。'],
    ['timeout', '会話の流れの生成がタイムアウトしました。要約を再生成してください。'],
    ['completed', '会話の流れはまだ生成されていません。'],
  ])('the empty flow while the playlist is %s', (status, text) => expect(flowEmptyText(status)).toBe(text));

  const input = (o: Partial<OverviewInput>): OverviewInput => ({
    mode: 'meeting', digest: null, summaryJson: null, summaryV2: null, summaryV2RawStatus: 'ready', playlistItems: [], playlistStatus: 'unknown', hiddenLocally: new Set(), ...o,
  });

  it('composes the conclusion and the summary prose from what there is', () => {
    const digest = { topicSummary: '話題', points: ['p1', 'p2', 'p3', 'p4'], keywords: ['予算', '人員'] };
    const json = normalizeSummaryJson({ whyItMatters: '重要', keywords: ['人員', '期限'], participants: [{ name: '佐藤' }, {}], outcomeStatus: 'agreed' });
    const v = overviewView(input({ digest, summaryJson: json, summaryV2: { participants: ['田中', { name: '鈴木' }], meetingType: 'standup' }, playlistItems: playlistItems({ items: [{ startSec: 0, summary: '冒頭' }] }) }));
    expect(v.conclusion).toBe('話題');
    expect(v.summaryText).toBe('話題 重要 冒頭');
    expect(v.points).toEqual(['p1', 'p2', 'p3']);
    expect(v.badges).toEqual(['agreed']);
    expect(v.keywords).toEqual(['予算', '人員', '期限']);
    expect(v.participants).toEqual(['佐藤', '不明', '田中', '鈴木']);
    expect(v.meetingType).toBe('standup');
  });

  it('shows a v2 summary of only rendered Markdown as that Markdown', () => {
    const v = overviewView(input({ summaryV2: { renderedMarkdown: '## 要約\n本文' } }));
    expect([v.summaryText, v.markdown, v.content]).toEqual(['', '## 要約\n本文', true]);
    expect(overviewView(input({ summaryJson: normalizeSummaryJson({ overview: '概要。' }), summaryV2: { renderedMarkdown: 'x' } })).markdown).toBe('');
  });

  it('lists open points: questions, inferred decisions and up to three suggested badges', () => {
    const json = normalizeSummaryJson({ openQuestions: [{ text: '予算は?' }, {}], decisions: [{ text: 'a', confidence: 0.5 }], uiHints: { suggestedBadges: ['b1', 'b2', 'b3', 'b4'] } });
    expect(overviewView(input({ summaryJson: json })).review).toEqual({ questions: ['予算は?', ''], inferred: true, badges: ['b1', 'b2', 'b3'] });
    expect(overviewView(input({ summaryJson: normalizeSummaryJson({ decisions: [{ text: 'a', status: 'confirmed', confidence: 0.9 }] }) })).review).toBeNull();
  });

  it('offers the summary unless the user asked for it here and one exists', () => {
    const json = normalizeSummaryJson({});
    expect([showsSummary(true, null, null, null), showsSummary(false, null, json, null), showsSummary(true, null, json, null), showsSummary(true, {}, null, null)]).toEqual([false, false, true, true]);
  });

  it('seeks to whole milliseconds', () => expect([seekMs(1.2345), seekMs(90)]).toEqual([1235, 90_000]));
});
