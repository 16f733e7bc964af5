import { describe, expect, it } from 'vitest';
import { buildTranslationTranscript, parseTranslationTranscript } from '../../../src/lib/translationTranscript';
import {
  columnRows,
  filterTurns,
  isCurrentTurn,
  speakerOptions,
  transcriptDisplay,
  type RecordingView,
  type Turn,
} from '../../../src/features/session/lib/transcript';
import { normalizeTurns } from '../../../src/api/normalize/turns';

describe('the stored translation transcript', () => {
  it.each([
    ['both sides', '===ORIGINAL===\nこんにちは\n===TRANSLATION===\nhello', { source: 'hello', translation: 'こんにちは' }],
    ['no separator', '===ORIGINAL===\nhello\nworld', { source: 'hello\nworld', translation: '' }],
    ['plain text', ' just text ', { source: 'just text', translation: '' }],
    ['the marker without a line feed around it is text', 'a ===TRANSLATION=== b', { source: 'a ===TRANSLATION=== b', translation: '' }],
  ])('reads %s', (_, text, sides) => expect(parseTranslationTranscript(text)).toEqual(sides));

  it('writes translations under ===ORIGINAL=== and sources under ===TRANSLATION===, one side alone without markers', () => {
    const both = buildTranslationTranscript([{ original: 'hello', translated: 'こんにちは' }, { original: ' ', translated: '' }, { original: 'bye', translated: 'さようなら' }]);
    expect(both).toBe('===ORIGINAL===\nこんにちは\nさようなら\n===TRANSLATION===\nhello\nbye');
    expect(parseTranslationTranscript(both)).toEqual({ source: 'hello\nbye', translation: 'こんにちは\nさようなら' });
    expect(buildTranslationTranscript([{ original: 'hello', translated: '' }])).toBe('hello');
  });
});

const NO_RECORDING: RecordingView = { sessionId: null, translationChunks: [], lastSessionId: null, lastSessionTranscript: '' };
const turn = (startMs: number, text: string, extra: Partial<Turn> = {}): Turn => ({ key: `k${startMs}`, speakerLabel: null, startMs, endMs: null, text, ...extra });

describe('what the tab shows', () => {
  const show = (o: Partial<Parameters<typeof transcriptDisplay>[0]>) =>
    transcriptDisplay({ turns: [], sessionId: 's1', mode: 'lecture', transcriptText: '', recording: NO_RECORDING, ...o });
  const chunks = [{ original: 'hi', translated: '' }, { original: 'there', translated: 'そこ' }];

  it.each([
    ['turns first', { turns: [turn(0, 'a')], transcriptText: 'text' }, { kind: 'turns' }],
    ['the live chunks of this translation recording', { mode: 'translate', recording: { ...NO_RECORDING, sessionId: 's1', translationChunks: chunks } }, { kind: 'columns', source: ['hi', 'there'], translation: ['そこ'] }],
    ['chunks of another recording are not used', { mode: 'translate', transcriptText: 'x', recording: { ...NO_RECORDING, sessionId: 's2', translationChunks: chunks } }, { kind: 'columns', source: ['x'], translation: [] }],
    ['chunks without a translation are not used', { mode: 'translate', recording: { ...NO_RECORDING, sessionId: 's1', translationChunks: [{ original: 'a', translated: ' ' }] } }, { kind: 'regenerate' }],
    ['the stored text', { transcriptText: 'line 1\nline 2' }, { kind: 'text', text: 'line 1\nline 2' }],
    ['a text with the separator, whatever the mode', { transcriptText: '===ORIGINAL===\nこんにちは\n===TRANSLATION===\nhello' }, { kind: 'columns', source: ['hello'], translation: ['こんにちは'] }],
    ['a translation without the separator', { mode: 'translate', transcriptText: 'hello\n\nworld' }, { kind: 'columns', source: ['hello', 'world'], translation: [] }],
    ['the last recording\'s text for this session', { transcriptText: '  ', recording: { ...NO_RECORDING, lastSessionId: 's1', lastSessionTranscript: 'live' } }, { kind: 'text', text: 'live' }],
    ['the last recording of another session', { recording: { ...NO_RECORDING, lastSessionId: 's2', lastSessionTranscript: 'live' } }, { kind: 'regenerate' }],
    ['nothing, without an id', { sessionId: '' }, { kind: 'empty' }],
  ])('%s', (_, o, want) => expect(show(o as never)).toEqual(want));

  it('pairs the columns row by row, as long as the longer side', () => {
    expect(columnRows(['a', 'b', 'c'], ['あ'])).toEqual([['a', 'あ'], ['b', ''], ['c', '']]);
  });
});

describe('the turn list', () => {
  const turns = normalizeTurns([
    { stableKey: 'x', speakerLabel: 'B', startMs: 0, endMs: 4000, text: 'Budget first' },
    { id: 'y', speakerLabel: 'A', startMs: 4000, text: 'then hiring' },
    { speakerLabel: ' ', startMs: 9000, endMs: 10_000, text: 'BUDGET again' },
    { startMs: 'soon', text: 'dropped' },
    { startMs: 1, text: 3 },
  ]);

  it('keeps turns with a start and a text', () => {
    expect(turns.map((t) => [t.key, t.speakerLabel, t.endMs])).toEqual([['x', 'B', 4000], ['y', 'A', null], ['turn-2', null, 10_000]]);
  });

  it('searches case-insensitively and by speaker', () => {
    expect(filterTurns(turns, 'budget', '').map((t) => t.key)).toEqual(['x', 'turn-2']);
    expect(filterTurns(turns, 'budget', 'B').map((t) => t.key)).toEqual(['x']);
    expect(filterTurns(turns, '', 'A').map((t) => t.key)).toEqual(['y']);
  });

  it('offers the distinct speakers in sorted order, none without labels', () => {
    expect(speakerOptions(turns)).toEqual(['A', 'B']);
    expect(speakerOptions([turn(0, 'a')])).toEqual([]);
  });

  it('highlights from the start up to the end, or for 5 s without one', () => {
    const [withEnd, withoutEnd] = turns;
    expect([3999, 4000].map((p) => isCurrentTurn(withEnd, p))).toEqual([true, false]);
    expect([3999, 4000, 8999, 9000].map((p) => isCurrentTurn(withoutEnd, p))).toEqual([false, true, true, false]);
  });
});
