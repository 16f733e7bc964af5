import { useEffect, useState } from 'react';
import { getUsageSummary } from '../../../api/operations';
import { useAuthStore, type User } from '../../../stores/authStore';
import { useThemeStore, type ThemeMode } from '../../../stores/themeStore';
import { avatarLetter, recordingDuration, SHORTCUTS } from '../lib/texts';
import { globalShortcutsNote, keyName, keyWorks } from '../../../lib/keys';
import { useRead } from '../../../api/query';
import { ReadFailed, useGlobalShortcuts } from '../../../ui';
import { Card } from './Card';

export function AccountCard({ user }: { user: User }) {
  const [photoFailed, setPhotoFailed] = useState(false);
  return (
    <Card title="アカウント" testId="settings-account">
      <div className="flex items-center gap-4">
        {user.photoUrl && !photoFailed ? (
          <img src={user.photoUrl} alt="" onError={() => setPhotoFailed(true)} className="h-12 w-12 rounded-pill object-cover" />
        ) : (
          <span className="flex h-12 w-12 items-center justify-center rounded-pill bg-teal-light text-lg font-semibold text-teal-dark" aria-hidden>
            {avatarLetter(user.displayName, user.email)}
          </span>
        )}
        <div className="min-w-0">
          <p className="truncate font-medium">{user.displayName || '名前未設定'}</p>
          <p className="truncate text-ds-sm text-text-secondary">{user.email}</p>
        </div>
      </div>
    </Card>
  );
}

const userKey = (u: User) => u.localId ?? u.id ?? u.accountId ?? '';

export function UsageCard({ user }: { user: User }) {
  const id = userKey(user);
  const missing = [user.sessionCount, user.summaryCount, user.quizCount, user.totalRecordingSec].some((v) => typeof v !== 'number');
  // The counters the account record came without: once per user. While they cannot be
  // read the card says so instead of showing zeros.
  const usage = useRead(['usage', 'summary', id], getUsageSummary, { enabled: missing });
  useEffect(() => {
    const current = useAuthStore.getState().user;
    const u = usage.data;
    if (!u || !current || userKey(current) !== id) return;
    useAuthStore.getState().setUser({
      ...current,
      sessionCount: current.sessionCount ?? u.sessionCount,
      summaryCount: current.summaryCount ?? u.summaryInvocations,
      quizCount: current.quizCount ?? u.quizInvocations,
      totalRecordingSec: current.totalRecordingSec ?? u.totalRecordingSec,
    });
  }, [usage.data, id]);
  const cells: [string, string][] = [
    ['セッション', `${user.sessionCount ?? 0}件`],
    ['録音時間', recordingDuration(user.totalRecordingSec ?? 0)],
    ['要約生成', `${user.summaryCount ?? 0}回`],
    ['テスト生成', `${user.quizCount ?? 0}回`],
  ];
  return (
    <Card title="総使用量" testId="settings-usage">
      {missing && usage.status === 'failed' ? (
        <ReadFailed read={usage} title="使用量を読み込めませんでした" />
      ) : (
      <dl className="grid grid-cols-4 gap-3">
        {cells.map(([label, value]) => (
          <div key={label} className="flex flex-col gap-1 rounded-ds-md bg-bg-secondary px-3 py-2.5">
            <dt className="text-ds-xs text-text-secondary">{label}</dt>
            <dd className="font-numeric text-lg">{value}</dd>
          </div>
        ))}
      </dl>
      )}
      <p className="text-ds-xs text-text-tertiary">週別・月別の詳細はインサイトタブで確認できます</p>
    </Card>
  );
}

const THEMES: [ThemeMode, string][] = [
  ['light', 'ライト'],
  ['dark', 'ダーク'],
  ['system', 'システム'],
];

export function ThemeCard() {
  const mode = useThemeStore((s) => s.mode);
  const setMode = useThemeStore((s) => s.setMode);
  return (
    <Card title="テーマ" testId="settings-theme">
      <div className="flex gap-2" role="group" aria-label="テーマ">
        {THEMES.map(([m, label]) => (
          <button
            key={m}
            type="button"
            aria-pressed={mode === m}
            onClick={() => setMode(m)}
            className={`flex-1 rounded-btn border px-4 py-2 text-ds-sm font-medium transition-colors ${
              mode === m ? 'border-teal bg-teal-light text-teal-dark' : 'border-border-medium text-text-secondary hover:bg-bg-secondary'
            }`}
          >
            {label}
          </button>
        ))}
      </div>
    </Card>
  );
}

export function ShortcutsCard() {
  const global = useGlobalShortcuts();
  const note = globalShortcutsNote(global);
  return (
    <Card title="キーボードショートカット" testId="settings-shortcuts">
      <dl className="flex flex-col gap-2">
        {SHORTCUTS.map(([id, meaning]) => (
          <div key={id} className="flex flex-row-reverse items-center justify-between text-ds-sm">
            <dt>
              <kbd className={`kbd ${keyWorks(id, global) ? '' : 'line-through opacity-60'}`}>{keyName(id)}</kbd>
            </dt>
            <dd className="text-text-secondary">{meaning}</dd>
          </div>
        ))}
      </dl>
      {note && (
        <p data-testid="global-shortcuts-note" className={`text-ds-xs ${global.state === 'registered' ? 'text-text-tertiary' : 'text-error'}`}>
          {note}
        </p>
      )}
    </Card>
  );
}
