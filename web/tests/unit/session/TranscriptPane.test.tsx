import { beforeEach, describe, expect, it, vi } from 'vitest';
import { TranscriptPane } from '../../../src/features/session/components/TranscriptPane';
import { usePlaybackStore } from '../../../src/features/session/stores/playbackStore';
import { normalizeTurns } from '../../../src/api/normalize/turns';
import { renderUi, screen, waitFor, within } from '../harness';
import { resetDetailStores } from './backend';

const turns = normalizeTurns([
  { stableKey: 'a', speakerLabel: '佐藤', startMs: 65_000, endMs: 70_000, text: '予算の話をします' },
  { stableKey: 'b', speakerLabel: '田中', startMs: 70_000, text: 'Budget は来週' },
  { stableKey: 'c', speakerLabel: '佐藤', startMs: 80_000, endMs: 90_000, text: 'では予算で' },
]);

describe('TranscriptPane', () => {
  beforeEach(resetDetailStores);

  it('lists the turns with search, speakers and the highlight; a time stamp seeks', async () => {
    // The list draws the rows within its box; give the box a size.
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(600);
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(800);
    const { user } = renderUi(<TranscriptPane turns={turns} transcriptText="ignored" sessionId="s1" mode="meeting" positionMs={72_000} onRegenerated={() => undefined} />);
    const rows = () => screen.getAllByTestId('turn');
    expect(rows().map((r) => r.textContent)).toEqual(['01:05佐藤予算の話をします', '01:10田中Budget は来週', '01:20佐藤では予算で']);
    expect(rows().map((r) => r.getAttribute('aria-current'))).toEqual([null, 'true', null]);
    const speaker = screen.getByRole('combobox', { name: '話者' });
    expect(within(speaker).getAllByRole('option').map((o) => o.textContent)).toEqual(['話者: すべて', '話者: 佐藤', '話者: 田中']);
    await user.type(screen.getByRole('searchbox', { name: '文字起こしを検索' }), '予算');
    expect(rows()).toHaveLength(2);
    await user.selectOptions(speaker, '佐藤');
    await user.clear(screen.getByRole('searchbox', { name: '文字起こしを検索' }));
    expect(rows().map((r) => r.textContent)).toEqual(['01:05佐藤予算の話をします', '01:20佐藤では予算で']);
    await user.click(within(rows()[1]).getByRole('button', { name: '01:20' }));
    expect(usePlaybackStore.getState().pendingJump).toMatchObject({ targetTimeMs: 80_000, source: 'transcript_search' });
  });

  it('counts a long list in slices over a few frames, with the top rows drawn from the first one', async () => {
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(600);
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(64);
    const many = normalizeTurns(Array.from({ length: 5_000 }, (_, i) => ({ stableKey: `k${i}`, startMs: i * 1000, text: `発言 ${i}` })));
    renderUi(<TranscriptPane turns={many} transcriptText={null} sessionId="s1" mode="meeting" positionMs={0} onRegenerated={() => undefined} />);
    const scroller = screen.getByTestId('turn-scroller');
    // The list's height: the rows drawn (64 px each here) and the room kept for the others.
    const height = () => {
      const box = scroller.firstElementChild as HTMLElement;
      return parseFloat(box.style.paddingTop) + parseFloat(box.style.paddingBottom) + box.children.length * 64;
    };
    expect(scroller.getAttribute('aria-busy')).toBe('true');
    expect(screen.getAllByTestId('turn')[0].textContent).toBe('00:00発言 0');
    expect(height()).toBeLessThanOrEqual(100 * 64);
    await waitFor(() => expect(scroller.hasAttribute('aria-busy')).toBe(false));
    expect(height()).toBe(5_000 * 64);
    expect(screen.getAllByTestId('turn')[0].textContent).toBe('00:00発言 0');
  });

  it('shows a stored translation as two columns', () => {
    renderUi(<TranscriptPane turns={[]} transcriptText={'===ORIGINAL===\nこんにちは\n===TRANSLATION===\nhello\nworld'} sessionId="s1" mode="lecture" positionMs={0} onRegenerated={() => undefined} />);
    const table = screen.getByTestId('transcript-columns');
    expect(within(table).getAllByRole('columnheader').map((h) => h.textContent)).toEqual(['原文', '日本語訳']);
    expect(within(table).getAllByRole('cell').map((c) => c.textContent)).toEqual(['hello', 'こんにちは', 'world', '']);
  });
});
