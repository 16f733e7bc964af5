// A part of the window that fails while drawing shows its failure in its own place with
// "再試行", in Japanese (the technical text goes to the log); the rest of the window goes on.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { AppShell } from '../../../src/shell/AppShell';
import { RENDER_FAILURE_TEXT } from '../../../src/ui/ErrorBoundary';
import { useAuthStore } from '../../../src/stores/authStore';
import { useSystemStatusStore } from '../../../src/stores/systemStatusStore';
import { useUIStore } from '../../../src/stores/uiStore';
import { installFakeShell, renderUi, screen, waitFor, within } from '../harness';

// The part that throws while drawing, until it is mended.
const broken = vi.hoisted(() => ({ part: '' as '' | 'section' | 'detail' | 'banner' | 'maintenance' }));
const failIf = (part: typeof broken.part) => {
  if (broken.part === part) throw new Error(`Minified React error #31 in ${part}; visit https://react.dev/errors/31`);
};

vi.mock('../../../src/features/todo/TodoPage', () => ({
  TodoPage: () => {
    failIf('section');
    return <p>TODO画面</p>;
  },
}));
vi.mock('../../../src/features/session/SessionDetailContainer', () => ({
  SessionDetailContainer: () => {
    failIf('detail');
    return <p>詳細画面</p>;
  },
}));
vi.mock('../../../src/features/service-status/ServiceStatusViews', () => ({
  ServiceBanner: () => {
    failIf('banner');
    return <p>お知らせ</p>;
  },
  MaintenanceScreen: () => {
    failIf('maintenance');
    return null;
  },
  ForcedUpdateScreen: () => null,
}));

beforeEach(() => {
  for (const m of ['info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, m).mockImplementation(() => undefined);
  installFakeShell({ 'GET /system/status': () => new Promise(() => undefined), 'GET /system/config': () => new Promise(() => undefined) });
  useAuthStore.setState({ isLoading: false, user: { uid: 'u', displayName: '真央' } as never });
  useSystemStatusStore.setState({ status: null });
  useUIStore.setState({ activeSection: 'todo', selectedSessionId: null });
});

describe('error boundaries of the shell', () => {
  it.each([
    ['section', 'このセクションでエラーが発生しました', 'TODO画面'],
    ['detail', 'セッションの表示でエラーが発生しました', '詳細画面'],
    ['banner', 'サービス状況の表示でエラーが発生しました', 'お知らせ'],
    ['maintenance', 'メンテナンス画面でエラーが発生しました', null],
  ] as const)('a failing %s shows its failure in place and draws again on 再試行', async (part, title, mended) => {
    broken.part = part;
    if (part === 'detail') useUIStore.setState({ activeSection: 'calendar', selectedSessionId: 's1' });
    const { user } = renderUi(<AppShell />);
    const failure = (await screen.findByText(title)).closest('[role="alert"]') as HTMLElement;
    // It says what failed in Japanese; React's developer text is in the log only.
    expect(within(failure).getByText(RENDER_FAILURE_TEXT)).toBeTruthy();
    expect(failure.textContent).not.toContain('Minified React error');
    expect(console.error).toHaveBeenCalledWith(expect.stringContaining('[ErrorBoundary]'), expect.objectContaining({ message: expect.stringContaining(`#31 in ${part}`) }), expect.anything());
    // The rest of the window is still there.
    expect(screen.getByTestId('sidebar')).toBeTruthy();
    if (part !== 'section') expect(screen.getByText(part === 'detail' ? 'カレンダー' : 'TODO画面', { selector: part === 'detail' ? 'h2' : 'p' })).toBeTruthy();

    broken.part = '';
    await user.click(within(failure).getByRole('button', { name: '再試行' }));
    await waitFor(() => expect(screen.queryByText(title)).toBeNull());
    if (mended) expect(screen.getByText(mended)).toBeTruthy();
  });
});
