import { useState } from 'react';
import { shownFailure } from '../../../api/errors';
import { invoke } from '../../../bridge';
import { useAuthStore } from '../../../stores/authStore';
import { Button, ConfirmDialog } from '../../../ui';
import { hasMemoDrafts } from '../../session/stores/memoDrafts';
import { Card } from './Card';

export const DRAFTS_TEXT = 'ログアウトすると、保存していないメモの下書きはこのコンピューターから削除されます。';
const DANGER_TEXT = 'アカウントを削除すると、すべてのデータが完全に削除され、復元できません。';

/** The sign-out; asked once more when memo drafts not saved yet would go with it. */
export function SignOutButton({ onError }: { onError: (text: string) => void }) {
  const [busy, setBusy] = useState(false);
  const [asking, setAsking] = useState(false);
  const signOut = async () => {
    setBusy(true);
    try {
      await useAuthStore.getState().signOut();
    } catch (e) {
      onError(shownFailure('[Settings] sign-out failed:', e, 'ログアウトできませんでした'));
      setBusy(false);
      setAsking(false);
    }
  };
  return (
    <>
      <Button variant="secondary" fullWidth disabled={busy} onClick={() => (hasMemoDrafts() ? setAsking(true) : void signOut())}>
        {busy ? 'ログアウト中...' : 'ログアウト'}
      </Button>
      {asking && (
        <ConfirmDialog
          title="保存していないメモがあります"
          message={DRAFTS_TEXT}
          confirmLabel="下書きを削除してログアウト"
          busyLabel="ログアウト中..."
          busy={busy}
          onConfirm={() => void signOut()}
          onCancel={() => setAsking(false)}
        />
      )}
    </>
  );
}

/** Account deletion: asked once more, then `delete_account` and the sign-out. */
export function DangerCard({ onError }: { onError: (text: string) => void }) {
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const remove = async () => {
    setBusy(true);
    try {
      await invoke('delete_account');
      await useAuthStore.getState().signOut();
    } catch (e) {
      // The native side provides no deletion: the user stays signed in and is told so.
      onError(shownFailure('[Settings] account deletion failed:', e, 'アカウントを削除できませんでした'));
      setAsking(false);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Card title="危険な操作" testId="settings-danger" tone="danger">
      <p className="text-ds-sm text-text-secondary">{DANGER_TEXT}</p>
      <div>
        <Button variant="destructive" size="small" onClick={() => setAsking(true)}>
          アカウントを削除
        </Button>
      </div>
      {asking && (
        <ConfirmDialog
          title="本当にアカウントを削除しますか?"
          message={DANGER_TEXT}
          confirmLabel="削除する"
          busyLabel="削除中..."
          busy={busy}
          onConfirm={() => void remove()}
          onCancel={() => setAsking(false)}
        />
      )}
    </Card>
  );
}
