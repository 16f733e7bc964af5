// Keyboard and screen-reader reach: a skip link past the top bar and the sidebar; one main
// content holding the open session, with one banner and one h1; recent-session cards that
// take the focus; live regions for what is added while the user listens; names that hold
// what their element shows.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { computeAccessibleName } from 'dom-accessibility-api';
import { AppShell } from '../../../src/shell/AppShell';
import { RecentSessions } from '../../../src/features/home/components/RecentSessions';
import { LiveTranscript } from '../../../src/features/home/components/LiveTranscript';
import { AiChatPage } from '../../../src/features/chat/AiChatPage';
import { useChatStore } from '../../../src/features/chat/chatStore';
import { SharePopover } from '../../../src/features/session/components/SharePopover';
import { SessionAudioPlayer } from '../../../src/features/session/components/SessionAudioPlayer';
import { useAuthStore } from '../../../src/stores/authStore';
import { useRecordingStore } from '../../../src/stores/recordingStore';
import { useSystemStatusStore } from '../../../src/stores/systemStatusStore';
import { useUIStore, type SectionId } from '../../../src/stores/uiStore';
import { act, renderUi, screen, waitFor, within } from '../harness';
import { detailShell, resetDetailStores, SESSION } from '../session/backend';

const ROW = { id: 'r1', title: '週次定例', createdAt: '2025-04-02T01:00:00Z' };

beforeEach(() => {
  resetDetailStores();
  for (const m of ['info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, m).mockImplementation(() => undefined);
  useAuthStore.setState({ isLoading: false, user: { uid: 'alice', displayName: '真央' } as never });
  useSystemStatusStore.setState({ status: null });
});

/** The window with the session 's1' open beside `section`. */
async function shellWithSession(section: SectionId) {
  detailShell(SESSION, { 'GET /sessions': () => ({ items: [ROW], hasMore: false }), 'GET /system/status': () => new Promise(() => undefined) });
  useUIStore.setState({ activeSection: section, selectedSessionId: 's1' });
  renderUi(<AppShell />);
  await screen.findByRole('heading', { level: 1, name: '週次定例' });
}

/** The text the element shows (not hidden from sight or from screen readers), piece by piece. */
const shownPieces = (el: Element): string[] =>
  [...el.childNodes].flatMap((n) => {
    if (n.nodeType === Node.TEXT_NODE) return n.textContent!.trim() === '' ? [] : [n.textContent!.trim()];
    if (!(n instanceof Element) || n.getAttribute('aria-hidden') === 'true' || n.classList.contains('sr-only')) return [];
    return shownPieces(n);
  });

/** Its accessible name holds what it shows, in order. */
function expectNameHoldsShownText(el: Element) {
  const name = computeAccessibleName(el);
  let from = 0;
  for (const piece of shownPieces(el)) {
    const at = name.indexOf(piece, from);
    expect(at, `"${piece}" in the name "${name}"`).toBeGreaterThanOrEqual(0);
    from = at + piece.length;
  }
}

describe('the shell', () => {
  it.each<SectionId>(['home', 'sessions', 'calendar'])('beside %s, the open session is inside the one main, with one banner and one h1', async (section) => {
    await shellWithSession(section);
    const [main, ...more] = screen.getAllByRole('main');
    expect(more).toEqual([]);
    expect(main.contains(screen.getByTestId('detail-pane'))).toBe(true);
    // A header is a banner unless it stands inside sectioning content or main.
    const banners = [...document.querySelectorAll('header')].filter((h) => !h.parentElement!.closest('article, aside, main, nav, section'));
    expect(banners).toHaveLength(1);
    expect(screen.getAllByRole('heading', { level: 1 }).map((h) => h.textContent)).toEqual(['週次定例']);
  });

  it('the first Tab stop skips the top bar and the sidebar to the main content', async () => {
    detailShell(SESSION, { 'GET /sessions': () => ({ items: [], hasMore: false }), 'GET /system/status': () => new Promise(() => undefined) });
    useUIStore.setState({ activeSection: 'todo' });
    const { user } = renderUi(<AppShell />);
    await user.tab();
    expect(document.activeElement).toBe(screen.getByRole('link', { name: 'メインコンテンツへスキップ' }));
    await user.keyboard('{Enter}');
    expect(document.activeElement).toBe(screen.getByRole('main'));
  });
});

describe('home', () => {
  it.each(['{Enter}', ' '])('a recent session card takes the focus and %j opens it', async (key) => {
    const opened: string[] = [];
    const { user } = renderUi(<RecentSessions sessions={[ROW as never]} loading={false} error={null} onRetry={() => undefined} onOpen={(id) => opened.push(id)} onShowAll={() => undefined} />);
    await user.tab(); // すべて表示
    await user.tab();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: /週次定例/ }));
    await user.keyboard(key);
    expect(opened).toEqual(['r1']);
  });

  it('the live transcript is a live region', () => {
    useRecordingStore.setState({ liveTranscript: '本日の議題は予算です' });
    renderUi(<LiveTranscript />);
    expect(within(screen.getByRole('log')).getByText('本日の議題は予算です')).toBeTruthy();
  });
});

describe('the chat', () => {
  it('the answer is in a live region that waits while it streams', async () => {
    useChatStore.setState({ messages: [{ role: 'user', content: '予算は？' }, { role: 'assistant', content: '一割' }], sending: true } as never);
    detailShell(SESSION, { 'GET /chat/recent': () => ({ items: [] }) });
    renderUi(<AiChatPage />);
    const log = screen.getByRole('log', { name: '会話' });
    expect(within(log).getByText('一割')).toBeTruthy();
    expect(log.getAttribute('aria-busy')).toBe('true');
    act(() => useChatStore.setState({ messages: [{ role: 'user', content: '予算は？' }, { role: 'assistant', content: '一割増です' }], sending: false } as never));
    await waitFor(() => expect(log.getAttribute('aria-busy')).toBe('false'));
    expect(within(log).getByText('一割増です')).toBeTruthy();
  });
});

describe('names and roles', () => {
  it('the share menu holds its items only', () => {
    renderUi(<SharePopover title="週次定例" text="共有文" owner link="https://t.example/s/1" isMakingLink={false} onClose={() => undefined} />);
    const menu = screen.getByRole('menu', { name: '共有' });
    expect([...menu.children].map((c) => c.getAttribute('role'))).toEqual(['menuitem', 'menuitem', 'menuitem', 'menuitem']);
  });

  it.each<[string, () => Promise<Element>]>([
    ['the speed button', async () => {
      detailShell();
      renderUi(<SessionAudioPlayer sessionId="s1" durationSec={20} />);
      await screen.findByText('音声未アップロード');
      return screen.getByText('1x');
    }],
    ['the folder switcher beside an open session', async () => {
      await shellWithSession('sessions');
      return within(screen.getByTestId('library-narrow')).getByText('FOLDER').closest('button')!;
    }],
  ])('%s is named by what it shows', async (_, shown) => expectNameHoldsShownText(await shown()));
});
