// The settings section: account and usage, custom AI instructions, capture protection,
// theme, the model rows, shortcuts, updates, the hidden API switch, sign-out, deletion.
import { useState } from 'react';
import { API_ENV_UNLOCK_KEY } from '../../api/environment';
import type { ApiEnvironment } from '../../config';
import { readStorage, removeStorage, writeStorage } from '../../lib/storage';
import { useAuthStore } from '../../stores/authStore';
import { ErrorBanner } from '../../ui';
import { LocalModelSection } from '../models/components/LocalModelSection';
import { TranslationModelSection } from '../models/components/TranslationModelSection';
import { AccountCard, ShortcutsCard, ThemeCard, UsageCard } from './components/AccountCards';
import { DangerCard, SignOutButton } from './components/AccountActions';
import { ApiEnvironmentCard } from './components/ApiEnvironmentCard';
import { CaptureCard } from './components/CaptureCard';
import { InstructionsCard } from './components/InstructionsCard';
import { UpdateCard } from './components/UpdateCard';
import type { UpdaterOps } from './hooks/useUpdateCard';

export interface SettingsPageProps {
  /** The updater (the shell's unless a test gives one). */
  updater?: UpdaterOps;
  /** What choosing another API environment does (switch and reload unless a test says). */
  onSwitchEnvironment?: (env: ApiEnvironment) => unknown;
}

export function SettingsPage({ updater, onSwitchEnvironment }: SettingsPageProps = {}) {
  const user = useAuthStore((s) => s.user);
  const [banner, setBanner] = useState<string | null>(null);
  const [unlocked, setUnlocked] = useState(() => readStorage(API_ENV_UNLOCK_KEY) === '1');
  if (!user) return <p className="p-8 text-ds-sm text-text-secondary">ユーザー情報を読み込み中...</p>;
  const userId = user.localId ?? user.id ?? user.accountId ?? '';
  const toggleDeveloper = () => {
    const next = !unlocked;
    if (next) writeStorage(API_ENV_UNLOCK_KEY, '1');
    else removeStorage(API_ENV_UNLOCK_KEY);
    setUnlocked(next);
  };
  return (
    <div className="mx-auto flex max-w-2xl flex-col gap-4 px-6 py-8" data-testid="settings">
      <h1 className="font-display text-2xl font-semibold">設定</h1>
      {banner !== null && <ErrorBanner message={banner} onClose={() => setBanner(null)} />}
      <AccountCard user={user} />
      <UsageCard user={user} />
      <InstructionsCard key={userId} userId={userId} />
      <CaptureCard onError={setBanner} />
      <ThemeCard />
      <TranslationModelSection />
      <LocalModelSection />
      <ShortcutsCard />
      <UpdateCard ops={updater} onToggleDeveloper={toggleDeveloper} />
      {unlocked && <ApiEnvironmentCard onSwitch={onSwitchEnvironment} />}
      <SignOutButton onError={setBanner} />
      <DangerCard onError={setBanner} />
    </div>
  );
}
