import { describe, expect, it } from 'vitest';
import { normalizeSummaryJson } from '../../../src/features/session/lib/artifacts';
import {
  buildShareText, exportFailureText, exportFileName, sessionShareText, shareMailto, shortenSummary, summaryFacts,
} from '../../../src/features/session/lib/share';
import { apiErrorFromFailure } from '../../../src/api/errors';

// 200 characters with one "。" at index `at`.
const withStop = (at: number) => `${'あ'.repeat(at)}。${'い'.repeat(199 - at)}`;

describe('the share message', () => {
  it.each([
    ['whole up to 140 characters, white space folded', '  予算を\n\n確定  した。 ', '予算を 確定 した。'],
    ['a "。" at position 30: 140 characters and "…"', withStop(30), `${withStop(30).slice(0, 140)}…`],
    ['a "。" at position 100: ends after it', withStop(100), `${'あ'.repeat(100)}。`],
    ['no "。": 140 characters and "…"', 'う'.repeat(141), `${'う'.repeat(140)}…`],
    ['characters, not code units', '😀'.repeat(141), `${'😀'.repeat(140)}…`],
  ])('shortening: %s', (_, text, out) => {
    expect(shortenSummary(text)).toBe(out);
  });

  it('lists at most three decisions and actions, says when the summary is missing and ends with the link', () => {
    expect(buildShareText({ title: '週次', summary: '', decisions: ['a', 'b', 'c', 'd'], actions: ['x'], link: 'https://t.example/s/1' })).toBe(
      '【週次】\n\n要約は未生成です。\n\n決定事項\n・a\n・b\n・c\n\n次のアクション\n・x\n\nhttps://t.example/s/1',
    );
    expect(buildShareText({ title: '', summary: '結論。', decisions: [], actions: [], link: null })).toBe('【（無題）】\n\n結論。');
    expect(buildShareText({ title: '週次', summary: '', decisions: [], actions: [], link: 'https://t.example/s/1' })).toBeNull();
  });

  it('takes the earlier summary first, the v2 summary after it, decisions of both without repeats', () => {
    const json = normalizeSummaryJson({ overview: '概要。', bottomLine: '結論。', decisions: ['予算確定', { text: ' 採用二名 ' }], todos: [{ title: '議事録' }] });
    const v2 = { bottomLine: '別の結論', overview: 'v2 概要', decisions: [{ label: '予算確定' }, '四月開始', ''], todos: ['資料送付'] } as never;
    expect(summaryFacts(json, v2)).toEqual({ conclusion: '結論。', overview: '概要。', decisions: ['予算確定', '採用二名', '四月開始'], actions: ['議事録', '資料送付'] });
    expect(summaryFacts(null, v2).conclusion).toBe('別の結論');
    const digest = { topicSummary: 'ダイジェスト', points: [], keywords: [], segmentIds: [] };
    expect(sessionShareText('t', { quickDigest: digest, summaryJson: null, summaryV2: null, summaryMarkdown: null }, null)).toBe('【t】\n\nダイジェスト');
    expect(sessionShareText('t', { quickDigest: null, summaryJson: null, summaryV2: null, summaryMarkdown: null }, null)).toBeNull();
  });

  it('opens the draft e-mail with its subject and body percent-encoded', () => {
    expect(shareMailto('Q&A 会', '【Q&A 会】\n\n1+1=2 ?')).toBe(
      `mailto:?subject=${'%E3%80%90Q%26A%20%E4%BC%9A%E3%80%91%20%E4%BC%9A%E8%AD%B0%E3%83%A1%E3%83%A2'}&body=${'%E3%80%90Q%26A%20%E4%BC%9A%E3%80%91%0A%0A1%2B1%3D2%20%3F'}`,
    );
    expect(decodeURIComponent(shareMailto('', 'x').split('&')[0].slice('mailto:?subject='.length))).toBe('【会議メモ】 会議メモ');
  });
});

describe('the export', () => {
  it.each([
    ['Q3 計画: 予算/人員?', 'pdf', 'Q3_計画_予算_人員_.pdf'],
    ['a\\b*c"d<e>f|g  \t h', 'docx', 'a_b_c_d_e_f_g_h.docx'],
    ['', 'pptx', 'export.pptx'],
    [null, 'pdf', 'session.pdf'],
    ['議'.repeat(90), 'pdf', `${'議'.repeat(80)}.pdf`],
  ] as const)('names %j as %s', (title, format, name) => {
    expect(exportFileName(title, format)).toBe(name);
  });

  it('tells a missing summary (422) from any other failure', () => {
    expect(exportFailureText(apiErrorFromFailure('422: {"error":"summary not ready"}'))).toBe('セッションのサマリーが生成されていません。先にサマリーを生成してください。');
    for (const e of [apiErrorFromFailure('500: boom'), 'ダウンロードに失敗 (status 404 Not Found)', new Error('x')]) {
      expect(exportFailureText(e)).toBe('エクスポートに失敗しました');
    }
  });
});
