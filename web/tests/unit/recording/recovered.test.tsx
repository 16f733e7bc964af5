import { beforeEach, describe, expect, it } from 'vitest';
import { RecoveredNotice } from '../../../src/features/recording/components/RecoveredNotice';
import { RECOVERED_HINT, RECOVERED_TITLE, recoveredLabel, withRecovered } from '../../../src/features/recording/lib/recovered';
import { useUIStore } from '../../../src/stores/uiStore';
import type { RecoveredRecording } from '../../../src/bridge';
import { HomePage } from '../../../src/features/home/HomePage';
import { rereadOnRecoveredFinalized } from '../../../src/features/recording/recoveredSessions';
import { act, flush, installFakeShell, renderUi, screen, useTimeZone, waitFor, within } from '../harness';
import { resetStores } from './fixture';

const at = (iso: string) => new Date(iso).getTime();
const rec = (sessionId: string, durationMs: number, startedAt: number | null = null): RecoveredRecording => ({ sessionId, durationMs, startedAt });

beforeEach(() => {
  resetStores();
  useTimeZone('Asia/Tokyo');
});

describe('what a recovered recording is called', () => {
  it.each([
    [rec('a', 25 * 60_000 + 59_000, at('2026-03-04T09:07:00+09:00')), '3/4 09:07 の録音（25分）'],
    [rec('b', 59_000, at('2026-12-31T23:59:00+09:00')), '12/31 23:59 の録音（1分未満）'],
    [rec('c', 120_000), '録音（2分）'],
    [rec('d', 0, 0), '録音（1分未満）'],
  ])('%j → %s', (r, label) => expect(recoveredLabel(r)).toBe(label));

  it('each recording is shown once', () => {
    expect(withRecovered([rec('a', 1)], [rec('a', 1), rec('b', 2), null as unknown as RecoveredRecording])).toEqual([rec('a', 1), rec('b', 2)]);
  });
});

describe('the notice of recovered recordings', () => {
  it('tells once what the start recovered, more when told, and each opens its session', async () => {
    const shell = installFakeShell();
    const told: RecoveredRecording[][] = [[rec('s1', 3 * 60_000, at('2026-03-04T09:07:00+09:00'))], [], [rec('s2', 1000)]];
    shell.handle('take_recovered_recordings', () => told.shift() ?? []);
    const { user } = renderUi(<RecoveredNotice />);
    await act(flush);
    const notice = screen.getByTestId('recovered-notice');
    within(notice).getByText(RECOVERED_TITLE);
    within(notice).getByText(RECOVERED_HINT);
    expect(within(notice).getAllByRole('button').map((b) => b.textContent)).toEqual(['3/4 09:07 の録音（3分）', '']);

    // Another recording recovered later (a force-stop): it joins the notice.
    act(() => shell.fire('recordings-recovered', null));
    await act(flush);
    act(() => shell.fire('recordings-recovered', null));
    await act(flush);
    expect(within(notice).getAllByRole('button').map((b) => b.textContent)).toEqual(['3/4 09:07 の録音（3分）', '録音（1分未満）', '']);

    await user.click(within(notice).getByRole('button', { name: '録音（1分未満）' }));
    expect(useUIStore.getState().selectedSessionId).toBe('s2');
    await user.click(within(notice).getByRole('button', { name: '閉じる' }));
    expect(screen.queryByTestId('recovered-notice')).toBeNull();
  });

  it('shows nothing when nothing was recovered, or the shell cannot tell', async () => {
    const shell = installFakeShell();
    shell.handle('take_recovered_recordings', () => Promise.reject('unknown command'));
    renderUi(<RecoveredNotice />);
    await act(flush);
    expect(screen.queryByTestId('recovered-notice')).toBeNull();
  });
});

describe('a recovered session once it is finalised', () => {
  it('the session reads shown read again: the recent list shows it ended', async () => {
    const statuses = ['recording', 'finalized'];
    let reads = 0;
    const shell = installFakeShell({
      'GET /sessions?sort=created_at&order=desc&limit=12': () => ({
        items: [{ id: 's1', title: '会議', createdAt: '2026-04-01T10:00:00Z', status: statuses[Math.min(reads++, 1)] }],
      }),
    });
    shell.handle('check_all_translation_models', () => []);
    const stop = rereadOnRecoveredFinalized();
    renderUi(<HomePage />);
    const dot = async () => (await screen.findByTestId('session-card')).querySelector('[role="img"]')?.getAttribute('aria-label');
    expect(await dot()).toBe('録音中');
    act(() => shell.fire('recovered-session-finalized', { sessionId: 's1' }));
    await waitFor(async () => expect(await dot()).toBe('完了'));
    stop();
  });
});
