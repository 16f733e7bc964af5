import { describe, expect, it } from 'vitest';
import type { SessionRecord } from '../../../src/api/records';
import { folderColor } from '../../../src/lib/folderColor';
import { detailDuration } from '../../../src/features/session/lib/format';
import {
  cardDate, displayedMode, shortDuration, folderChip, modeLabel, narrowModeLabel, normalizeSession,
  sessionHasSummary, sessionHasTranscript, sessionStatus, sessionSummaryMarkdown,
} from '../../../src/lib/sessionRow';

describe('normalizeSession', () => {
  it('fills the derived fields from the nested records', () => {
    const record: SessionRecord = {
      id: 's1', title: '講義 4/2 10:00',
      session: { mode: 'lecture', status: 'finalized' },
      media: { audio: { status: 'ready', durationSec: 95 } },
      transcript: { text: '', textLength: 0, chunkCount: 3 },
      derived: {
        summary: { status: 'completed', markdownCache: '# 要約', error: null },
        playlist: { status: 'pending' },
        quiz: { status: 'running', markdownCache: '' },
      },
    };
    const row = normalizeSession(record);
    expect(row).toMatchObject({
      mode: 'lecture', status: 'finalized', hasAudio: true, durationSec: 95,
      transcriptText: '', transcriptTextLen: 0, transcriptChunkCount: 3, hasTranscript: true,
      summaryStatus: 'completed', summaryMarkdown: '# 要約', summaryError: null, hasSummary: true,
      playlistStatus: 'pending', quizStatus: 'running', quizMarkdown: '', hasQuiz: false,
    });
    expect(record).not.toHaveProperty('hasAudio');
  });

  it('keeps values that are present and fills only what the record has', () => {
    const row = normalizeSession({
      id: 's2', mode: 'meeting', status: 'recorded', durationSec: 10, hasTranscript: false,
      session: { mode: 'lecture', status: 'error' }, media: { audio: { durationSec: 99 } }, transcript: { text: 'x' },
    } as SessionRecord);
    expect(row).toMatchObject({ mode: 'meeting', status: 'recorded', durationSec: 10, hasTranscript: false, hasSummary: false, hasQuiz: false });
    expect(row).not.toHaveProperty('hasAudio');
    expect(normalizeSession({ id: 's3' })).not.toHaveProperty('hasTranscript');
  });

  it.each([
    ['lecture', '翻訳 4/2 10:00', 'translate'],
    ['lecture', '講義 4/2 10:00', 'lecture'],
    ['meeting', '翻訳メモ', 'meeting'],
    [undefined, '翻訳 4/2 10:00', undefined],
  ])('mode %s titled %j becomes %s', (mode, title, expected) => {
    expect(normalizeSession({ id: 'x', mode, title }).mode).toBe(expected);
  });
});

describe('predicates', () => {
  it.each([
    [{ hasTranscript: true }, true],
    [{ transcript: { chunkCount: 1 } }, true],
    [{ transcript: { textLength: 4 } }, true],
    [{ transcriptTextLen: 1 }, true],
    [{ transcriptChunkCount: 2 }, true],
    [{ transcript: { text: 'a' } }, true],
    [{ transcriptText: 'a' }, true],
    [{ transcript: { text: '', textLength: 0, chunkCount: 0 }, transcriptText: '' }, false],
    [{}, false],
  ])('has a transcript: %j → %s', (fields, expected) => {
    expect(sessionHasTranscript({ id: 'x', ...fields })).toBe(expected);
  });

  it.each([
    [{ hasSummary: true }, true],
    [{ derived: { summary: { status: 'ready' } } }, true],
    [{ derived: { summary: { status: 'completed' } } }, true],
    [{ derived: { summary: { status: 'running' } } }, false],
    [{ summaryMarkdown: '# a' }, true],
    [{ derived: { summary: { markdownCache: '# b' } } }, true],
    [{ hasSummary: false, summary: 'text only' }, false],
  ])('has a summary: %j → %s', (fields, expected) => {
    expect(sessionHasSummary({ id: 'x', ...fields })).toBe(expected);
  });

  it.each([
    [{ derived: { summary: { markdownCache: 'A' } }, summaryMarkdown: 'B', summary: 'C' }, 'A'],
    [{ derived: { summary: { markdownCache: '' } }, summaryMarkdown: 'B', summary: 'C' }, 'B'],
    [{ summary: 'C' }, 'C'],
    [{}, ''],
  ])('summary Markdown of %j is %j', (fields, expected) => {
    expect(sessionSummaryMarkdown({ id: 'x', ...fields })).toBe(expected);
  });
});

describe('displayed mode and labels', () => {
  it.each([
    ['meeting', '翻訳 4/2', 'meeting', '会議'],
    ['interview', undefined, 'interview', '面接'],
    ['memo', 'メモ', 'memo', 'メモ'],
    ['lecture', '翻訳 (多言語) 4/2 10:00', 'translate', '翻訳'],
    [undefined, '翻訳 4/2 10:00', 'translate', '翻訳'],
    [undefined, '無題', 'lecture', '講義'],
    ['lecture', '講義 4/2', 'lecture', '講義'],
    ['import', 'x', 'import', 'import'],
  ])('mode %s titled %j is shown as %s (%s)', (mode, title, shown, label) => {
    expect(displayedMode({ mode, title })).toBe(shown);
    expect(modeLabel(displayedMode({ mode, title }))).toBe(label);
  });

  it('the narrow rows read the raw mode only', () => {
    expect(['meeting', 'lecture', 'translate', 'interview', 'memo', undefined].map(narrowModeLabel)).toEqual(['会議', '講義', '翻訳', '面接', null, null]);
  });

  it.each([
    ['created', '作成済み', 'muted'], ['recording', '録音中', 'live'], ['recorded', '録音完了', 'neutral'],
    ['finalized', '完了', 'done'], ['transcribed', '文字起こし済み', 'done'], ['error', 'エラー', 'error'], ['archived', 'archived', 'muted'],
  ])('status %s: %s with a %s dot', (status, label, tone) => {
    expect(sessionStatus(status)).toEqual({ label, tone });
  });

  it('date of the card', () => {
    expect(cardDate(new Date(2025, 3, 2, 9, 5).toISOString())).toBe('4月2日 09:05');
    expect(cardDate('not a date')).toBeNull();
  });

  // The card's length agrees with the detail's: whole minutes, or the seconds under a minute.
  it.each([
    [0, null, '0秒'],
    [-1, null, '0秒'],
    [null, null, '0秒'],
    [17, '17秒', '17秒'],
    [59.7, '59秒', '59秒'],
    [60, '1分', '1分'],
    [90, '1分', '1分30秒'],
    [150, '2分', '2分30秒'],
    [3600, '60分', '1時間0分'],
  ])('%s s: the card %s, the detail %s', (sec, card, detail) => {
    expect(shortDuration(sec)).toBe(card);
    expect(detailDuration(sec)).toBe(detail);
  });
});

describe('folder chip and colour', () => {
  const lookup = { sessionToSpace: { a: 'f1', b: 'f9', c: 'f9' }, spaces: [{ id: 'f1', name: '定例' }], spaceNameFallback: { f9: '旧名' } };
  it.each([
    [{ id: 'a', folderName: 'other' }, { label: '定例', colorId: 'f1' }],
    [{ id: 'b', folderName: 'row name' }, { label: '旧名', colorId: 'f9' }],
    [{ id: 'd', folderId: 'f7', folderName: '行の名前' }, { label: '行の名前', colorId: 'f7' }],
    [{ id: 'e', folderId: 'f7' }, { label: 'フォルダ', colorId: 'f7' }],
    [{ id: 'u' }, null],
  ])('%j', (row, chip) => {
    expect(folderChip(row, lookup)).toEqual(chip);
  });
  it('a mapped folder that nothing names', () => {
    expect(folderChip({ id: 'z' }, { ...lookup, sessionToSpace: { z: 'f0' } })).toEqual({ label: '不明なフォルダ', colorId: 'f0' });
  });

  it.each([
    ['folder-1', '#f97316'],
    ['週次PM定例', '#10b981'],
    [null, '#9ca3af'],
    ['', '#9ca3af'],
  ])('folder %j is coloured %s', (id, colour) => {
    expect(folderColor(id)).toBe(colour);
  });
});
