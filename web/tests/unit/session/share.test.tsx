import { beforeEach, describe, expect, it, vi } from 'vitest';
import { SessionDetailContainer } from '../../../src/features/session/SessionDetailContainer';
import { apiCalls, flush, renderUi, screen, waitFor, within } from '../harness';
import { detailShell, resetDetailStores, SESSION } from './backend';

const SUMMARY = { 'GET /sessions/s1/artifacts/summary': () => ({ status: 'ready', result: { json: { bottomLine: '予算を確定した。', decisions: ['予算確定'] } } }) };
const LINK = 'https://t.example/s/abc';
const shareCalls = (shell: ReturnType<typeof detailShell>) =>
  apiCalls(shell).filter((c) => c.includes('share_link') || c.includes(':finalize') || c === 'GET /sessions/s1');

// The summary has been read and taken in.
async function summaryRead(shell: ReturnType<typeof detailShell>) {
  await waitFor(() => expect(apiCalls(shell)).toContain('GET /sessions/s1/artifacts/summary'));
  await flush();
}
async function openMenu(user: ReturnType<typeof renderUi>['user'], item: string) {
  await screen.findByRole('heading', { level: 1 });
  await user.click(screen.getByRole('button', { name: 'その他' }));
  await user.click(screen.getByRole('menuitem', { name: item }));
}
const menuItem = (name: string) => within(screen.getByTestId('share-popover')).getByRole('menuitem', { name: new RegExp(`^${name}`) }) as HTMLButtonElement;

describe('sharing', () => {
  beforeEach(resetDetailStores);

  it('makes the owner a link: none found, the session finalised and read again, then created; the message ends with it', async () => {
    let status = 'recording';
    const shell = detailShell({ ...SESSION, status: 'recording' }, {
      ...SUMMARY,
      'GET /sessions/s1': () => ({ ...SESSION, status }),
      'GET /sessions/s1/share_link': () => ({ url: null }),
      'POST /sessions/s1:finalize': () => { status = 'finalized'; return { ok: true }; },
      'POST /sessions/s1/share_link': () => ({ url: LINK }),
    });
    const { user } = renderUi(<SessionDetailContainer sessionId="s1" />);
    await summaryRead(shell);
    const before = shareCalls(shell).length;
    await openMenu(user, '共有');
    await waitFor(() => expect(menuItem('リンクをコピー').disabled).toBe(false));
    expect(shareCalls(shell).slice(before)).toEqual(['GET /sessions/s1/share_link', 'POST /sessions/s1:finalize', 'GET /sessions/s1', 'POST /sessions/s1/share_link']);
    expect(shell.calls.find((c) => c.args.path === '/sessions/s1:finalize')?.args.body).toEqual({ generateSummary: false, generatePlaylist: false, generateQuiz: false, derivedPlan: {} });

    await user.click(menuItem('共有文をコピー'));
    expect(await navigator.clipboard.readText()).toBe(`【週次定例】\n\n予算を確定した。\n\n決定事項\n・予算確定\n\n${LINK}`);
    expect(screen.getByRole('status').textContent).toBe('共有文をコピーしました');
    await user.click(menuItem('リンクをコピー'));
    expect(await navigator.clipboard.readText()).toBe(LINK);
    await screen.findByText('公開リンクをコピーしました');
    expect(menuItem('公開設定').disabled).toBe(true);

    // Closed and opened again: the link is known, nothing is requested.
    await user.keyboard('{Escape}');
    expect(screen.queryByTestId('share-popover')).toBeNull();
    const known = shareCalls(shell).length;
    await openMenu(user, '共有');
    expect(menuItem('リンクをコピー').disabled).toBe(false);
    expect(shareCalls(shell)).toHaveLength(known);
  });

  it('takes the link that exists; a 422 of the creation is explained in the toast and the message stays usable', async () => {
    const found = detailShell(SESSION, { 'GET /sessions/s1/share_link': () => ({ url: LINK }) });
    const one = renderUi(<SessionDetailContainer sessionId="s1" />);
    await openMenu(one.user, '共有');
    await waitFor(() => expect(menuItem('リンクをコピー').disabled).toBe(false));
    expect(shareCalls(found).filter((c) => c !== 'GET /sessions/s1')).toEqual(['GET /sessions/s1/share_link']);
    one.unmount();

    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const refused = detailShell(SESSION, {
      ...SUMMARY,
      'GET /sessions/s1/share_link': () => ({ url: null }),
      'POST /sessions/s1/share_link': () => Promise.reject('422: {"error":"session is not finalized"}'),
    });
    const { user } = renderUi(<SessionDetailContainer sessionId="s1" />);
    await summaryRead(refused);
    await openMenu(user, '共有');
    expect((await screen.findByTestId('detail-toast')).textContent).toContain('共有リンクを作成できません。セッションのステータスが「完了」であることを確認してください。');
    expect(error).toHaveBeenCalledWith('[useSessionDetailActions] share error', { status: 422, body: '422: {"error":"session is not finalized"}' });
    expect(menuItem('リンクをコピー').disabled).toBe(true);
    expect(menuItem('リンクをコピー').textContent).toContain('議事録ページのURLをコピーします');
    expect(menuItem('共有文をコピー').disabled).toBe(false);
  });

  it('a link that cannot be read is told in the menu with 再試行, and none is made over it', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    let down = true;
    const shell = detailShell(SESSION, {
      ...SUMMARY,
      'GET /sessions/s1/share_link': () => (down ? Promise.reject('500: {"error":"down"}') : { url: LINK }),
      'POST /sessions/s1/share_link': () => ({ url: 'https://t.example/s/new' }),
    });
    const { user } = renderUi(<SessionDetailContainer sessionId="s1" />);
    await summaryRead(shell);
    await openMenu(user, '共有');
    const failure = await within(screen.getByTestId('share-popover')).findByRole('alert');
    expect(failure.textContent).toContain('公開リンクを読み込めませんでした');
    expect(failure.textContent).toContain('サーバーでエラーが発生しました（500）');
    expect(failure.textContent).not.toContain('down');
    expect(menuItem('リンクをコピー').disabled).toBe(true);
    expect(shareCalls(shell).filter((c) => c !== 'GET /sessions/s1')).toEqual(['GET /sessions/s1/share_link']);
    down = false;
    await user.click(within(failure).getByRole('button', { name: '再試行' }));
    await waitFor(() => expect(menuItem('リンクをコピー').disabled).toBe(false));
    expect(screen.queryByText('公開リンクを読み込めませんでした')).toBeNull();
    expect(shareCalls(shell).filter((c) => c.includes('share_link'))).toEqual(['GET /sessions/s1/share_link', 'GET /sessions/s1/share_link']);
  });

  it('never asks a non-owner for a link and offers only the message and the draft e-mail, opened as mailto', async () => {
    const shell = detailShell({ ...SESSION, isOwner: false }, SUMMARY);
    shell.handleShell('opener.open', () => null);
    const { user } = renderUi(<SessionDetailContainer sessionId="s1" />);
    await summaryRead(shell);
    await openMenu(user, '共有');
    expect(within(screen.getByTestId('share-popover')).getAllByRole('menuitem').map((m) => m.firstChild?.nextSibling?.firstChild?.textContent))
      .toEqual(['メールで共有', '共有文をコピー']);
    // A refused clipboard shows no notice.
    const refused = vi.spyOn(navigator.clipboard, 'writeText').mockRejectedValue(new Error('denied'));
    await user.click(menuItem('共有文をコピー'));
    await flush();
    expect(screen.queryByRole('status')).toBeNull();
    refused.mockRestore();
    await user.click(menuItem('メールで共有'));
    await screen.findByText('メールアプリを開きました');
    const text = '【週次定例】\n\n予算を確定した。\n\n決定事項\n・予算確定';
    expect(shell.shellCalls.filter((c) => c.op === 'opener.open').map((c) => c.args.url)).toEqual([
      `mailto:?subject=${encodeURIComponent('【週次定例】 会議メモ')}&body=${encodeURIComponent(text)}`,
    ]);
    expect(apiCalls(shell).filter((c) => c.includes('share_link'))).toEqual([]);
  });

  it('disables the message items while there is no summary', async () => {
    detailShell(SESSION, { 'GET /sessions/s1/share_link': () => ({ url: LINK }) });
    const { user } = renderUi(<SessionDetailContainer sessionId="s1" />);
    await openMenu(user, '共有');
    expect([menuItem('メールで共有').disabled, menuItem('共有文をコピー').disabled]).toEqual([true, true]);
  });
});

describe('the export dialog', () => {
  beforeEach(resetDetailStores);

  it('downloads the document under the sanitised name; a 422 and other failures have their own texts', async () => {
    let reply: () => unknown = () => Promise.reject('422: {"error":"summary not ready"}');
    const shell = detailShell({ ...SESSION, title: 'Q3 計画: 予算/人員?' }, { ...SUMMARY, 'POST /sessions/s1/export': () => reply() });
    const saved: unknown[] = [];
    let download: () => unknown = () => ({ path: '/home/u/Downloads/x', size: 3 });
    shell.handle('download_and_open_export', (args) => { saved.push(args); return download(); });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { user } = renderUi(<SessionDetailContainer sessionId="s1" />);
    await summaryRead(shell);
    await openMenu(user, 'エクスポート');
    const dialog = screen.getByRole('dialog', { name: 'エクスポート' });
    const pdf = within(dialog).getByRole('button', { name: /PDF/ });

    await user.click(pdf);
    expect((await within(dialog).findByRole('alert')).textContent).toBe('セッションのサマリーが生成されていません。先にサマリーを生成してください。');
    reply = () => Promise.reject('500: boom');
    await user.click(pdf);
    await waitFor(() => expect(within(dialog).getByRole('alert').textContent).toBe('エクスポートに失敗しました'));
    reply = () => ({ downloadUrl: 'https://storage.example/x?sig=1' });
    download = () => Promise.reject('ダウンロードに失敗 (status 404 Not Found)');
    await user.click(pdf);
    await waitFor(() => expect(saved).toHaveLength(1));
    expect(within(dialog).getByRole('alert').textContent).toBe('エクスポートに失敗しました');

    download = () => ({ path: '/home/u/Downloads/x', size: 3 });
    await user.click(within(dialog).getByRole('checkbox', { name: '文字起こしを含める' }));
    await user.click(within(dialog).getByRole('button', { name: /PowerPoint/ }));
    expect((await within(dialog).findByRole('status')).textContent).toBe('ダウンロードが開始されました');
    expect(within(dialog).queryByRole('alert')).toBeNull();
    expect(saved.at(-1)).toEqual({ url: 'https://storage.example/x?sig=1', filename: 'Q3_計画_予算_人員_.pptx' });
    expect(shell.calls.filter((c) => c.args.path === '/sessions/s1/export').map((c) => c.args.body)).toEqual([
      { format: 'pdf', includeTranscript: false }, { format: 'pdf', includeTranscript: false },
      { format: 'pdf', includeTranscript: false }, { format: 'pptx', includeTranscript: true },
    ]);
    expect(within(within(dialog).getByRole('button', { name: /PowerPoint/ })).getByLabelText('完了')).toBeTruthy();
    await user.click(within(dialog).getByRole('button', { name: '閉じる' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('offers no format before the session has a summary', async () => {
    const shell = detailShell(SESSION);
    const { user } = renderUi(<SessionDetailContainer sessionId="s1" />);
    await openMenu(user, 'エクスポート');
    const dialog = screen.getByRole('dialog', { name: 'エクスポート' });
    expect(within(dialog).getByText('エクスポートするには、先に「要約」タブからサマリーを生成してください。')).toBeTruthy();
    expect(within(dialog).getAllByRole('button', { name: /\(\.(pdf|docx|pptx)\)/ }).map((b) => (b as HTMLButtonElement).disabled)).toEqual([true, true, true]);
    expect(apiCalls(shell).filter((c) => c.includes('/export'))).toEqual([]);
  });
});
