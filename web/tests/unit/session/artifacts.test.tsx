import { beforeEach, describe, expect, it } from 'vitest';
import { renderHook } from '@testing-library/react';
import { useSessionArtifacts } from '../../../src/features/session/hooks/useSessionArtifacts';
import { OverviewPane } from '../../../src/features/session/components/OverviewPane';
import { useSummaryConsentStore, CONSENT_KEY, hiddenKey, hideItem, readHiddenItems } from '../../../src/features/session/stores/summaryPrefs';
import { usePlaybackStore } from '../../../src/features/session/stores/playbackStore';
import { apiCalls, flush, installFakeShell, respond, renderUi, screen, useFakeTime, waitFor, within } from '../harness';
import { ACCOUNT, resetDetailStores } from './backend';
import { keepItem, keptItem, signInAs } from '../harness/account';

const V2 = 'GET /sessions/s1/artifacts/summary_v2';
const PLAYLIST = 'GET /sessions/s1/artifacts/playlist';
// Artifacts not routed are not made yet: the backend's 404 "artifact not found".
const NOT_MADE = () => respond(404, { error: 'artifact not found' });
const artifactShell = (routes: Record<string, (path: string, body: unknown) => unknown>) =>
  installFakeShell({
    'GET /sessions/s1/turns': () => ({ turns: [] }),
    ...Object.fromEntries(['summary_quick', 'summary', 'summary_v2', 'playlist'].map((t) => [`GET /sessions/s1/artifacts/${t}`, NOT_MADE])),
    ...routes,
  });
const count = (shell: ReturnType<typeof installFakeShell>, call: string) => apiCalls(shell).filter((c) => c === call).length;

describe('useSessionArtifacts', () => {
  beforeEach(resetDetailStores);

  it('re-reads a pending v2 summary every 3 s, 60 times at most; a refetch starts anew', async () => {
    const time = useFakeTime();
    const shell = artifactShell({ [V2]: () => ({ status: 'pending' }) });
    const { result } = renderHook(() => useSessionArtifacts('s1'));
    await time.flush();
    expect(count(shell, V2)).toBe(1);
    await time.advance(2999);
    expect(count(shell, V2)).toBe(1);
    await time.advance(1);
    expect(count(shell, V2)).toBe(2);
    await time.advance(3000 * 70);
    expect(count(shell, V2)).toBe(61);
    expect(result.current.summaryV2Status).toBe('pending');
    result.current.refetch();
    await time.advance(3000);
    expect(count(shell, V2)).toBe(63);
  });

  it('re-reads the playlist every 4 s while it runs, counts failed re-reads, stops when it is done; unmount cancels', async () => {
    const time = useFakeTime();
    // Call 1 finds it running; calls 2-5 are two failed re-reads (each sent twice: the client, then the command).
    let n = 0;
    const shell = artifactShell({
      [PLAYLIST]: () => {
        n += 1;
        if (n === 1) return { status: 'running' };
        return n <= 5 ? Promise.reject('500: x') : { status: 'completed', items: [{ startSec: 1 }] };
      },
      [V2]: () => ({ status: 'running' }),
    });
    const { result, unmount } = renderHook(() => useSessionArtifacts('s1'));
    await time.advance(4000 * 5);
    expect(n).toBe(6);
    expect(result.current.playlistStatus).toBe('completed');
    expect(result.current.playlistItems).toHaveLength(1);
    const v2Reads = count(shell, V2);
    unmount();
    await time.advance(60_000);
    expect(count(shell, V2)).toBe(v2Reads);
  });

  it('sends a failed read once more through api_get; only the second failure counts', async () => {
    let first = true;
    const shell = artifactShell({
      'GET /sessions/s1/artifacts/summary': () => {
        if (first) {
          first = false;
          return Promise.reject('502: gateway');
        }
        return { status: 'ready', result: { json: '{"bottomLine":"結論"}', markdown: '## md' } };
      },
      'GET /sessions/s1/artifacts/summary_quick': () => Promise.reject('500: down'),
    });
    const { result } = renderHook(() => useSessionArtifacts('s1'));
    await waitFor(() => expect(result.current.summaryJson?.bottomLine).toBe('結論'));
    expect(result.current.summaryMarkdown).toBe('## md');
    const direct = shell.calls.filter((c) => c.cmd === 'api_get' && String(c.args.path).endsWith('/summary'));
    expect(direct.map((c) => c.args.headers === undefined)).toEqual([false, true]);
    expect(count(shell, 'GET /sessions/s1/artifacts/summary_quick')).toBe(2);
    expect(result.current.quickDigest).toBeNull();
  });
});

describe('the summary tab', () => {
  beforeEach(resetDetailStores);

  const Pane = () => {
    const artifacts = useSessionArtifacts('s1');
    return <OverviewPane sessionId="s1" mode="meeting" artifacts={artifacts} positionMs={0} onReloadSession={() => undefined} />;
  };
  const ready = {
    status: 'ready',
    summary: {
      overview: '概要',
      items: [
        { id: 'd1', category: 'decision', text: '予算を決めた', anchorMs: 90_000, support: 'full', confidence: 0.9, evidence: [{ text: '予算はこれで', startMs: 85_000, endMs: 91_000 }] },
        { id: 'f1', category: 'fact', text: '参加者は5人' },
      ],
      quality: { avgConfidence: 0.82 },
    },
  };

  it('offers the summary to a session the user has not asked for here, even with one made', async () => {
    artifactShell({ [V2]: () => ready });
    renderUi(<Pane />);
    await flush();
    await flush();
    expect(screen.getByTestId('summary-offer')).toBeTruthy();
    expect(screen.getByRole('button', { name: '要約を生成' })).toBeTruthy();
  });

  it('offers it to a consented session with nothing yet; shows it once there', async () => {
    keepItem(ACCOUNT, CONSENT_KEY, JSON.stringify(['s1']));
    useSummaryConsentStore.getState().reload();
    artifactShell({ [V2]: () => ready });
    const { user } = renderUi(<Pane />);
    await screen.findByTestId('overview');
    expect(screen.getByText('品質: 高 (0.82)')).toBeTruthy();
    const decisions = within(screen.getByRole('region', { name: '決定事項 (v2)' }));
    await user.click(decisions.getByRole('button', { name: '根拠を見る (1)' }));
    await user.click(decisions.getByRole('button', { name: 'トランスクリプトで見る' }));
    expect(usePlaybackStore.getState().pendingJump).toMatchObject({ targetTimeMs: 85_000, source: 'overview_keypoint' });
    expect(decisions.queryByRole('button', { name: 'トランスクリプトで見る' })).toBeNull();
    await user.click(within(screen.getByRole('region', { name: '要点 (v2)' })).getByRole('button', { name: '非表示' }));
    expect(screen.queryByRole('region', { name: '要点 (v2)' })).toBeNull();
    expect(JSON.parse(keptItem(ACCOUNT, hiddenKey('s1'))!)).toEqual(['f1']);

    resetDetailStores();
    useSummaryConsentStore.getState().grantConsent('s2');
    expect(JSON.parse(keptItem(ACCOUNT, CONSENT_KEY)!)).toEqual(['s2']);
  });

  it('while a summary is still being read: no offer over it, and an older one shown says so until the newer comes', async () => {
    keepItem(ACCOUNT, CONSENT_KEY, JSON.stringify(['s1']));
    useSummaryConsentStore.getState().reload();
    let answer: (v: unknown) => void = () => undefined;
    const v2 = new Promise((r) => (answer = r));
    let v1: (v: unknown) => void = () => undefined;
    artifactShell({
      [V2]: () => v2,
      'GET /sessions/s1/artifacts/summary': () => new Promise((r) => (v1 = r)),
    });
    renderUi(<Pane />);
    await screen.findByText('要約を読み込み中...');
    expect(screen.queryByTestId('summary-offer')).toBeNull();

    v1({ status: 'ready', result: { json: '{"bottomLine":"古い結論"}' } });
    await screen.findAllByText('古い結論');
    expect(screen.getByTestId('summary-pending').textContent).toContain('最新の要約を読み込み中...');
    answer(ready);
    await screen.findByText('品質: 高 (0.82)');
    expect(screen.queryByTestId('summary-pending')).toBeNull();
  });

  it.each([
    ['the v2 summary', V2],
    ['the earlier summary', 'GET /sessions/s1/artifacts/summary'],
  ])('a failed read of %s is told in place: no offer to make one, no older one shown; 再試行 shows the summary', async (_what, route) => {
    keepItem(ACCOUNT, CONSENT_KEY, JSON.stringify(['s1']));
    useSummaryConsentStore.getState().reload();
    let broken = true;
    artifactShell({
      [V2]: () => (broken && route === V2 ? Promise.reject('500: {"detail":"summary store down"}') : ready),
      'GET /sessions/s1/artifacts/summary': () =>
        broken && route !== V2 ? Promise.reject('<html>502 Bad Gateway</html>') : { status: 'ready', result: { json: '{"bottomLine":"古い結論"}' } },
    });
    const { user } = renderUi(<Pane />);
    const failure = await screen.findByRole('alert');
    expect(failure.textContent).toContain('要約を読み込めませんでした');
    expect(failure.textContent).not.toMatch(/summary store down|html|Gateway/);
    expect(screen.queryByRole('button', { name: '要約を生成' })).toBeNull();
    expect(screen.queryByTestId('overview')).toBeNull();
    broken = false;
    await user.click(within(failure).getByRole('button', { name: '再試行' }));
    await screen.findByTestId('overview');
    expect(screen.getByText('品質: 高 (0.82)')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('asks for a summary: the earlier route, then the v2 one, each sent once more directly; both failing shows the failure', async () => {
    const shell = artifactShell({
      'POST /sessions/s1/artifacts/summary:generate': () => Promise.reject('404: no legacy'),
      'POST /sessions/s1/artifacts/summary-v2:generate': () => Promise.reject('503: busy'),
    });
    const { user } = renderUi(<Pane />);
    await user.click(await screen.findByRole('button', { name: '要約を生成' }));
    expect((await screen.findByRole('alert')).textContent).toBe('要約生成を開始できませんでした。サーバーでエラーが発生しました（503）。しばらくしてから再試行してください。');
    expect(apiCalls(shell).filter((c) => c.startsWith('POST'))).toEqual([
      'POST /sessions/s1/artifacts/summary:generate', 'POST /sessions/s1/artifacts/summary:generate',
      'POST /sessions/s1/artifacts/summary-v2:generate', 'POST /sessions/s1/artifacts/summary-v2:generate',
    ]);
    expect(useSummaryConsentStore.getState().hasConsented('s1')).toBe(true);
  });

  it("keeps the summary choices per account: the next account sees neither the first one's consent nor its hidden items", async () => {
    const consent = useSummaryConsentStore.getState;
    consent().grantConsent('s1');
    hideItem('s1', new Set(), 'f1');
    signInAs('bob');
    expect([consent().hasConsented('s1'), [...readHiddenItems('s1')]]).toEqual([false, []]);
    consent().grantConsent('s2');
    signInAs(null);
    expect([consent().hasConsented('s1'), consent().hasConsented('s2')]).toEqual([false, false]);
    signInAs(ACCOUNT);
    expect([consent().hasConsented('s1'), consent().hasConsented('s2'), [...readHiddenItems('s1')]]).toEqual([true, false, ['f1']]);
  });

  it('shows a v2 summary of only rendered Markdown through the Markdown view', async () => {
    useSummaryConsentStore.getState().grantConsent('s1');
    artifactShell({ [V2]: () => ({ status: 'ready', summary: { renderedMarkdown: '## 決定\n- 予算 **確定**' } }) });
    renderUi(<Pane />);
    const md = await screen.findByTestId('markdown-view');
    expect(within(md).getByRole('heading', { name: '決定' })).toBeTruthy();
    expect(screen.queryByText('要約はまだ生成されていません。')).toBeNull();
  });
});
