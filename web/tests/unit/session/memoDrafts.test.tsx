// Memo drafts on a computer shared by accounts: each account's draft is its own and
// remembers the notes it was typed over; notes saved since are shown beside it until the
// user chooses; a viewer reads the notes and types nothing.
import { beforeEach, describe, expect, it } from 'vitest';
import { fireEvent } from '@testing-library/react';
import { SessionDetailContainer } from '../../../src/features/session/SessionDetailContainer';
import { CHOOSE_MEMO_TEXT } from '../../../src/features/session/hooks/useSessionDetailActions';
import { memoDraftKey } from '../../../src/features/session/stores/memoDrafts';
import { useAuthStore } from '../../../src/stores/authStore';
import { deleteSessionEverywhere } from '../../../src/stores/sessionStore';
import { flush, renderUi, respond, screen, waitFor, within } from '../harness';
import { keepItem, keptItem, signInAs } from '../harness/account';
import { ACCOUNT, detailShell, resetDetailStores, SESSION } from './backend';

const DRAFT = memoDraftKey('s1');

/** A backend whose notes of s1 the test changes (as another device would); alice manages s1, bob only views it. */
function notesBackend(initial: string) {
  const backend = { notes: initial, account: ACCOUNT, sent: [] as string[] };
  const shell = detailShell(SESSION, {
    'GET /sessions/s1': () => ({ ...SESSION, notes: backend.notes, canManage: backend.account === ACCOUNT }),
    'GET /sessions/s1/image_notes': () => [],
    'PATCH /sessions/s1/notes': (_p, body) => {
      backend.notes = (body as { notes: string }).notes;
      backend.sent.push(backend.notes);
      return { ...SESSION, notes: backend.notes };
    },
  });
  return { backend, shell };
}

async function openMemo() {
  const view = renderUi(<SessionDetailContainer sessionId="s1" />);
  await view.user.click(await screen.findByRole('tab', { name: 'メモ' }));
  return view;
}

const field = () => screen.getByRole('textbox', { name: 'メモ' }) as HTMLTextAreaElement;
const unsaved = () => screen.queryByTestId('memo-unsaved') !== null;
const ctrlS = () => fireEvent.keyDown(window, { key: 's', ctrlKey: true });

describe('a memo draft over notes saved since elsewhere', () => {
  beforeEach(resetDetailStores);

  it.each([
    ['下書きを残す', '下書きの文'],
    ['保存済みのメモに戻す', '別の端末のメモ'],
  ])('shows both; nothing is saved until the user chooses; %s keeps %j', async (choice, kept) => {
    const { backend } = notesBackend('最初のメモ');
    const first = await openMemo();
    await first.user.clear(field());
    await first.user.type(field(), '下書きの文');
    expect(unsaved()).toBe(true);
    first.unmount();

    backend.notes = '別の端末のメモ';
    const { user } = await openMemo();
    expect(field().value).toBe('下書きの文');
    const both = screen.getByTestId('memo-conflict');
    expect(within(both).getByTestId('memo-newer-saved').textContent).toBe('別の端末のメモ');
    expect((screen.getByRole('button', { name: '保存 (Ctrl+S)' }) as HTMLButtonElement).disabled).toBe(true);
    ctrlS();
    expect((await screen.findByTestId('detail-toast')).textContent).toContain(CHOOSE_MEMO_TEXT);
    await flush();
    expect(backend.sent).toEqual([]);

    await user.click(within(both).getByRole('button', { name: choice }));
    expect(screen.queryByTestId('memo-conflict')).toBeNull();
    expect(field().value).toBe(kept);
    expect(unsaved()).toBe(kept === '下書きの文');
    ctrlS();
    await waitFor(() => expect(backend.sent).toEqual([kept]));
    await waitFor(() => expect(unsaved()).toBe(false));
    expect(keptItem(ACCOUNT, DRAFT)).toBeNull();
    expect(backend.notes).toBe(kept);
  });

  it('notes saved elsewhere while the draft is open are shown beside it at once, not under it', async () => {
    const { backend, shell } = notesBackend('最初のメモ');
    const { user } = await openMemo();
    await user.type(field(), '、追記');
    await waitFor(() => expect(shell.listenerCount('session-event')).toBeGreaterThan(0));
    backend.notes = '別の端末のメモ';
    shell.fire('session-event', { eventType: 'session.updated', sessionId: 's1', rawJson: '{"event":"notes.updated","fields":["notes"]}' });
    expect((await screen.findByTestId('memo-newer-saved')).textContent).toBe('別の端末のメモ');
    expect(field().value).toBe('最初のメモ、追記');
    expect(JSON.parse(keptItem(ACCOUNT, DRAFT)!)).toEqual({ text: '最初のメモ、追記', base: '最初のメモ' });
  });

  it('text typed while a save is on its way stays a draft over the notes just saved, not a choice', async () => {
    const { backend } = notesBackend('');
    const { user } = await openMemo();
    await user.type(field(), '一行目');
    ctrlS();
    await user.type(field(), '、二行目');
    await waitFor(() => expect(backend.sent).toEqual(['一行目']));
    await waitFor(() => expect(JSON.parse(keptItem(ACCOUNT, DRAFT)!)).toEqual({ text: '一行目、二行目', base: '一行目' }));
    expect(screen.queryByTestId('memo-conflict')).toBeNull();
    expect(unsaved()).toBe(true);
  });
});

describe('memo drafts on a computer shared by accounts', () => {
  beforeEach(resetDetailStores);

  it("a viewer signing in after the owner sees the saved notes, read-only, never the owner's draft; the owner, back without a sign-out between, finds it again", async () => {
    const { backend } = notesBackend('保存済みのメモ');
    const alice = await openMemo();
    await alice.user.type(field(), '（Aの下書き）');
    alice.unmount();

    signInAs('bob');
    backend.account = 'bob';
    const bob = await openMemo();
    expect(field().value).toBe('保存済みのメモ');
    expect(field().readOnly).toBe(true);
    expect(field().placeholder).toBe('このセッションについてのメモ（このセッションは閲覧のみ）');
    expect(unsaved()).toBe(false);
    expect(screen.queryByRole('button', { name: '保存 (Ctrl+S)' })).toBeNull();
    await bob.user.type(field(), 'Bの文');
    fireEvent.change(field(), { target: { value: 'Bの文' } });
    expect(field().value).toBe('保存済みのメモ');
    ctrlS();
    await flush();
    expect(backend.sent).toEqual([]);
    expect(keptItem('bob', DRAFT)).toBeNull();
    bob.unmount();

    signInAs(ACCOUNT);
    backend.account = ACCOUNT;
    await openMemo();
    expect(field().value).toBe('保存済みのメモ（Aの下書き）');
    expect(unsaved()).toBe(true);
    expect(screen.queryByTestId('memo-conflict')).toBeNull();
  });

  it("a sign-out removes the account's drafts, one typed while it is on its way included, and no other account's", async () => {
    const { shell } = notesBackend('保存済みのメモ');
    const bobs = JSON.stringify({ text: 'Bの下書き', base: '保存済みのメモ' });
    keepItem('bob', DRAFT, bobs);
    keepItem(ACCOUNT, memoDraftKey('s2'), JSON.stringify({ text: 'x', base: '' }));
    let signedOut = () => undefined as void;
    shell.handle('sign_out', () => new Promise<null>((done) => (signedOut = () => done(null))));
    const alice = await openMemo();
    await alice.user.type(field(), '（Aの下書き）');
    const leaving = useAuthStore.getState().signOut();
    await alice.user.type(field(), '、続き');
    expect(JSON.parse(keptItem(ACCOUNT, DRAFT)!).text).toBe('保存済みのメモ（Aの下書き）、続き');
    signedOut();
    await leaving;
    fireEvent.change(field(), { target: { value: '後から' } });
    await flush();
    expect([keptItem(ACCOUNT, DRAFT), keptItem(ACCOUNT, memoDraftKey('s2')), keptItem('bob', DRAFT)]).toEqual([null, null, bobs]);
    alice.unmount();

    signInAs(ACCOUNT);
    await openMemo();
    expect(field().value).toBe('保存済みのメモ');
    expect(unsaved()).toBe(false);
  });

  it("deleting a session forgets every account's draft of it, and only of it", async () => {
    const shell = detailShell(SESSION, { 'DELETE /sessions/s1': () => respond(200, { ok: true }) });
    const draft = JSON.stringify({ text: 'x', base: '' });
    keepItem(ACCOUNT, DRAFT, draft);
    keepItem('bob', DRAFT, draft);
    keepItem(ACCOUNT, memoDraftKey('s2'), draft);
    await deleteSessionEverywhere('s1');
    expect(shell.calls.some((c) => c.cmd === 'api_delete')).toBe(true);
    expect([keptItem(ACCOUNT, DRAFT), keptItem('bob', DRAFT), keptItem(ACCOUNT, memoDraftKey('s2'))]).toEqual([null, null, draft]);
  });
});
