// Escape with the shell's key handler mounted: each layer above the detail pane closes
// alone, the pane closes only when nothing is above it, and memo text typed and not
// saved outlives every close.
import { beforeEach, describe, expect, it } from 'vitest';
import { SessionDetailContainer } from '../../../src/features/session/SessionDetailContainer';
import { SessionSearchPalette } from '../../../src/features/search/SessionSearchPalette';
import { FeatureGuide } from '../../../src/shell/FeatureGuide';
import { useShellKeys } from '../../../src/shell/useShellKeys';
import { useUIStore } from '../../../src/stores/uiStore';
import { act, renderUi, screen, waitFor, within } from '../harness';
import { ACCOUNT, detailShell, resetDetailStores, SESSION } from './backend';
import { keptItem } from '../harness/account';

function Window() {
  useShellKeys();
  const id = useUIStore((s) => s.selectedSessionId);
  return (
    <>
      {id && <SessionDetailContainer key={id} sessionId={id} />}
      <SessionSearchPalette />
      <FeatureGuide />
    </>
  );
}

const MEMO = '次回までに見積もりを出す';
type User = ReturnType<typeof renderUi>['user'];

const fromMenu = (item: string) => async (user: User) => {
  await user.click(screen.getByRole('button', { name: 'その他' }));
  await user.click(screen.getByRole('menuitem', { name: item }));
};

// How each layer opens over the pane, and what shows it.
const LAYERS: [string, (user: User) => Promise<unknown>, () => HTMLElement | null][] = [
  ['the その他 menu', (user) => user.click(screen.getByRole('button', { name: 'その他' })), () => screen.queryByRole('menu', { name: 'その他' })],
  ['the folder menu', (user) => user.click(screen.getByTestId('folder-chip')), () => screen.queryByRole('menu', { name: 'フォルダに移動' })],
  ['the share menu', fromMenu('共有'), () => screen.queryByTestId('share-popover')],
  ['the export dialog', fromMenu('エクスポート'), () => screen.queryByTestId('export-dialog')],
  ['the delete question', fromMenu('削除'), () => screen.queryByTestId('confirm-dialog')],
  ['the enlarged image', (user) => user.click(screen.getByRole('button', { name: '画像を拡大表示' })), () => screen.queryByTestId('memo-lightbox')],
  ['the feature guide', async () => act(() => useUIStore.getState().setTutorialOpen(true)), () => screen.queryByTestId('feature-guide')],
  ['the search palette', (user) => user.keyboard('{Control>}k{/Control}'), () => screen.queryByTestId('search-palette')],
];

async function openWithUnsavedMemo() {
  detailShell(SESSION, {
    'GET /sessions/s1/image_notes': () => ({ images: [{ id: 'img-1', url: 'https://cdn.test/1.png', session_id: 's1' }] }),
    'GET /sessions/s1/share_link': () => ({ url: null }),
    'POST /sessions/s1/share_link': () => ({ url: 'https://t.example/s/1' }),
  });
  useUIStore.setState({ selectedSessionId: 's1' });
  const rendered = renderUi(<Window />);
  const { user } = rendered;
  await screen.findByRole('heading', { level: 1 });
  await user.click(screen.getByRole('tab', { name: 'メモ' }));
  await user.type(screen.getByRole('textbox', { name: 'メモ' }), MEMO);
  await screen.findByRole('button', { name: '画像を拡大表示' });
  // The user goes on elsewhere in the pane.
  await user.click(screen.getByRole('heading', { level: 1 }));
  return rendered;
}

const memo = () => (screen.getByRole('textbox', { name: 'メモ' }) as HTMLTextAreaElement).value;

describe('Escape over the detail pane', () => {
  beforeEach(resetDetailStores);

  it.each(LAYERS)('closes %s alone; the unsaved memo stays', async (_name, open, shown) => {
    const { user } = await openWithUnsavedMemo();
    await open(user);
    await waitFor(() => expect(shown()).not.toBeNull());
    await user.keyboard('{Escape}');
    expect(shown()).toBeNull();
    expect(screen.getByTestId('session-detail')).toBeTruthy();
    expect(useUIStore.getState().selectedSessionId).toBe('s1');
    expect(memo()).toBe(MEMO);
  });

  it('closes the pane when nothing is above it; the memo typed is there again when the session opens', async () => {
    const { user } = await openWithUnsavedMemo();
    // In the memo field Escape is the field's.
    await user.click(screen.getByRole('textbox', { name: 'メモ' }));
    await user.keyboard('{Escape}');
    expect(useUIStore.getState().selectedSessionId).toBe('s1');
    await user.click(screen.getByRole('heading', { level: 1 }));
    await user.keyboard('{Escape}');
    expect(screen.queryByTestId('session-detail')).toBeNull();

    act(() => useUIStore.getState().selectSession('s1'));
    await user.click(await screen.findByRole('tab', { name: 'メモ' }));
    expect(memo()).toBe(MEMO);
  });

  it('keeps the memo of one session when another opens, and forgets it once saved', async () => {
    const shell = detailShell(SESSION, {
      'GET /sessions/s2': () => ({ ...SESSION, id: 's2', title: '別の会議' }),
      'PATCH /sessions/s1/notes': (_p, body) => ({ ...SESSION, notes: (body as { notes: string }).notes }),
    });
    useUIStore.setState({ selectedSessionId: 's1' });
    const { user } = renderUi(<Window />);
    await screen.findByText('週次定例');
    await user.click(screen.getByRole('tab', { name: 'メモ' }));
    await user.type(screen.getByRole('textbox', { name: 'メモ' }), MEMO);
    act(() => useUIStore.getState().selectSession('s2'));
    await screen.findByText('別の会議');
    act(() => useUIStore.getState().selectSession('s1'));
    await screen.findByText('週次定例');
    await user.click(screen.getByRole('tab', { name: 'メモ' }));
    expect(memo()).toBe(MEMO);

    await user.click(screen.getByRole('button', { name: /保存/ }));
    await waitFor(() => expect(shell.calls.some((c) => c.args.path === '/sessions/s1/notes')).toBe(true));
    await waitFor(() => expect(within(screen.getByTestId('memo-pane')).getByRole('button', { name: /保存/ }).textContent).not.toBe('保存中...'));
    expect(keptItem(ACCOUNT, 'tessaran:memoDraft:s1')).toBeNull();
  });
});
