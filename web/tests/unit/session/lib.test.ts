import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { detailDate, detailDuration, detailMode, detailModeLabel, playerClock, stamp, turnStamp } from '../../../src/features/session/lib/format';
import { addTag, autoTitlePatch, cutAtCharacter, changedFields, eventRereads, folderChipLabel, removeTag } from '../../../src/features/session/lib/detail';
import { springAtRest, springStep } from '../../../src/features/session/lib/spring';
import type { MeetingSpace } from '../../../src/lib/meetingSpaces';
import { useTimeZone } from '../harness';

describe('header texts', () => {
  it.each([
    [3725, '1時間2分'],
    [125, '2分5秒'],
    [120, '2分'],
    [59.9, '59秒'],
    [0, '0秒'],
    [null, '0秒'],
  ])('duration %s s → %s', (sec, text) => expect(detailDuration(sec)).toBe(text));

  it('dates in local time from the end, else the start, else the creation; "—" when none reads', () => {
    useTimeZone('Asia/Tokyo');
    expect(detailDate({ endedAt: '2025-04-02T01:05:00Z', startedAt: '2025-01-01T00:00:00Z', createdAt: 'x' })).toBe('2025/04/02 10:05');
    expect(detailDate({ endedAt: null, startedAt: '2025-12-31T15:09:00Z' })).toBe('2026/01/01 00:09');
    expect(detailDate({ createdAt: '2025-03-04T05:06:00+09:00' })).toBe('2025/03/04 05:06');
    expect(detailDate({ endedAt: 'not a date' })).toBe('—');
    expect(detailDate({})).toBe('—');
  });

  it.each([
    [{ mode: 'meeting', title: '翻訳 会議' }, 'meeting', '会議'],
    [{ mode: 'lecture', title: '翻訳 4/2 10:00' }, 'translate', '翻訳'],
    [{ mode: null, title: '翻訳の練習' }, 'translate', '翻訳'],
    [{ mode: 'lecture', title: '物理' }, 'lecture', '講義'],
    [{ mode: 'interview', title: '' }, 'interview', 'インタビュー'],
    [{ mode: 'podcast', title: '' }, 'podcast', 'podcast'],
    [{ mode: '', title: '会議' }, null, '—'],
  ])('mode of %o is %s, shown as %s', (s, mode, label) => {
    expect(detailMode(s)).toBe(mode);
    expect(detailModeLabel(detailMode(s))).toBe(label);
  });

  it('clock forms of the player, the summary and the turns', () => {
    expect([playerClock(0), playerClock(90_000), playerClock(3_725_000), playerClock(NaN)]).toEqual(['00:00', '01:30', '1:02:05', '00:00']);
    expect([stamp(90), stamp(3725), stamp(-1), stamp('7'), stamp(Infinity)]).toEqual(['01:30', '01:02:05', '00:00', '00:00', '00:00']);
    expect([turnStamp(3_725_000), turnStamp(59_999)]).toEqual(['62:05', '00:59']);
  });
});

describe('loading rules', () => {
  const base = { id: 's1', title: '会議 4/2 10:00', suggestedTitle: '週次定例' };
  it.each([
    ['a made-up title gets the suggestion', base, { title: '週次定例', titleEditedByUser: false, titleSource: 'llm_summary' }],
    ['a user-edited title is kept', { ...base, titleEditedByUser: true }, null],
    ['a real title is kept', { ...base, title: '予算会議' }, null],
    ['a blank suggestion is none', { ...base, suggestedTitle: '  ' }, null],
    ['the same title needs no change', { id: 's1', title: '新しいセッション', suggestedTitle: '新しいセッション' }, null],
    ['an untitled session gets 80 characters of it', { id: 's1', title: '', suggestedTitle: ` ${'あ'.repeat(90)} ` }, { title: 'あ'.repeat(80), titleEditedByUser: false, titleSource: 'llm_summary' }],
    ['an emoji across the cut is left out whole', { id: 's1', title: '', suggestedTitle: `${'あ'.repeat(79)}😀です` }, { title: 'あ'.repeat(79), titleEditedByUser: false, titleSource: 'llm_summary' }],
    ['so is a joined emoji', { id: 's1', title: '', suggestedTitle: `${'a'.repeat(76)}👨‍👩‍👧 team` }, { title: 'a'.repeat(76), titleEditedByUser: false, titleSource: 'llm_summary' }],
    ['one that ends at the cut stays', { id: 's1', title: '', suggestedTitle: `${'a'.repeat(78)}😀 team` }, { title: `${'a'.repeat(78)}😀`, titleEditedByUser: false, titleSource: 'llm_summary' }],
  ])('%s', (_, s, patch) => expect(autoTitlePatch(s)).toEqual(patch));

  it('cuts any text to a start of at most 80 units that ends between two characters', () => {
    const graphemes = (t: string) => [...new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(t)].map((g) => g.segment);
    fc.assert(
      fc.property(fc.array(fc.constantFrom('あ', 'a', '😀', '👨‍👩‍👧', '🇯🇵', 'é', ' '), { maxLength: 60 }), (parts) => {
        const text = parts.join('');
        const cut = cutAtCharacter(text, 80);
        expect(text.startsWith(cut)).toBe(true);
        expect(cut.length).toBeLessThanOrEqual(80);
        expect(graphemes(text).slice(0, graphemes(cut).length).join('')).toBe(cut);
        if (text.length <= 80) expect(cut).toBe(text);
      }),
    );
  });
});

describe('session events', () => {
  const ev = (sessionId: string, raw: unknown) => ({ eventType: 'x', sessionId, rawJson: typeof raw === 'string' ? raw : JSON.stringify(raw) });
  it.each([
    ['another session', ev('other', { fields: ['summary'] }), { session: false, artifacts: false }],
    ['notes only', ev('s1', { event: 'notes.updated', fields: ['notes'] }), { session: true, artifacts: false }],
    ['no fields', ev('s1', { event: 'session.updated' }), { session: true, artifacts: true }],
    ['an artifact field', ev('s1', { fields: ['tags', 'summary_v2'] }), { session: true, artifacts: true }],
    ['fields under data', ev('s1', { data: { fields: ['quiz'] } }), { session: true, artifacts: true }],
    ['fields under payload', ev('s1', { payload: { fields: ['notes'] } }), { session: true, artifacts: false }],
    ['the title', ev('s1', { fields: ['title'] }), { session: true, artifacts: true }],
    ['unreadable JSON', ev('s1', 'not json'), { session: true, artifacts: true }],
  ])('%s', (_, e, want) => expect(eventRereads(e, 's1')).toEqual(want));

  it('reads the first list of fields and only its texts', () => {
    expect(changedFields(JSON.stringify({ fields: 'notes', data: { fields: ['a', 1, 'b'] }, payload: { fields: ['c'] } }))).toEqual(['a', 'b']);
    expect(changedFields('[1]')).toEqual([]);
  });
});

describe('tags and the folder chip', () => {
  it('adds trimmed text once and removes by value', () => {
    expect(addTag(['a'], '  b ')).toEqual(['a', 'b']);
    expect(addTag(['a', 'b'], 'b')).toEqual(['a', 'b']);
    expect(addTag(['a'], '   ')).toEqual(['a']);
    expect(removeTag(['a', 'b', 'c'], 'b')).toEqual(['a', 'c']);
  });

  const space = (id: string, name: string, folderId = id): MeetingSpace => ({ id, name, folderId, createdAt: '', updatedAt: '', origin: 'server' });
  it.each([
    ['mapped folder', { id: 's', folderId: null }, { sessionToSpace: { s: 'f1' }, spaces: [space('f1', '研究')] }, '研究'],
    ['folder by its folderId', { id: 's', folderId: 'srv-2' }, { spaces: [space('f2', '授業', 'srv-2')] }, '授業'],
    ['mapped but not listed: the fallback name', { id: 's' }, { sessionToSpace: { s: 'f9' }, spaceNameFallback: { f9: '古い名前' } }, '古い名前'],
    ['mapped, nothing known', { id: 's' }, { sessionToSpace: { s: 'f9' } }, '不明なフォルダ'],
    ['only a folderId and its name', { id: 's', folderId: 'x', folderName: '外部' }, {}, '外部'],
    ['only a folderId', { id: 's', folderId: 'x' }, {}, 'フォルダ'],
    ['nothing', { id: 's' }, {}, '未分類'],
  ])('%s', (_, s, f, label) =>
    expect(folderChipLabel(s, { sessionToSpace: {}, spaces: [], spaceNameFallback: {}, ...f })).toBe(label));
});

describe('tab highlight spring', () => {
  it('settles on its target without running away', () => {
    let s = { value: 0, velocity: 0 };
    let steps = 0;
    while (!springAtRest(s, 100) && steps < 200) {
      s = springStep(s, 100, 16, { stiffness: 420, damping: 34 });
      steps += 1;
    }
    expect(steps).toBeGreaterThan(5);
    expect(steps).toBeLessThan(60);
    expect(Math.abs(s.value - 100)).toBeLessThan(0.5);
  });
});
