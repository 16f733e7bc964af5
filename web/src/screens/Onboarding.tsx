import { useState } from 'react';
import { openExternalHttpUrl } from '../bridge';
import { claimUsername, submitConsents } from '../api/operations';
import { errorStatus } from '../api/errors';
import { PRIVACY_URL, TERMS_URL } from '../config';
import { useAuthStore } from '../stores/authStore';
import { CenteredCard } from './CenteredCard';
import { ErrorBanner } from '../ui';

type Step = 'consent' | 'username';

export function sanitizeUsername(input: string): string {
  return input.toLowerCase().replace(/[^a-z0-9_]/g, '');
}

export const USERNAME_PATTERN = /^[a-z0-9_]{3,20}$/;

export function Onboarding() {
  const user = useAuthStore((s) => s.user);
  // The steps are fixed when onboarding opens.
  const [steps] = useState<Step[]>(() => {
    const out: Step[] = [];
    if (user?.consentRequired) out.push('consent');
    if (user?.hasUsername === false && !user?.username) out.push('username');
    return out;
  });
  const [index, setIndex] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [username, setUsername] = useState('');
  const step = steps[index];

  const advance = () => {
    setError(null);
    if (index + 1 < steps.length) setIndex(index + 1);
    else useAuthStore.getState().completeOnboarding();
  };

  // A reply that arrives after sign-out or after the user left this screen is dropped.
  const stillHere = (u: unknown) => useAuthStore.getState().user === u && useAuthStore.getState().needsOnboarding;

  const agree = async () => {
    setSending(true);
    setError(null);
    const u = useAuthStore.getState().user;
    try {
      await submitConsents('2025-01-01', '2025-01-01');
      if (!stillHere(u)) return;
      const next = { ...u, consentRequired: false };
      useAuthStore.getState().setUser(next);
      advance();
    } catch {
      if (stillHere(u)) setError('同意の送信に失敗しました。もう一度お試しください。');
    } finally {
      setSending(false);
    }
  };

  const register = async () => {
    setSending(true);
    setError(null);
    const u = useAuthStore.getState().user;
    try {
      const reply = await claimUsername(username);
      if (!stillHere(u)) return;
      const name = typeof reply?.username === 'string' ? reply.username : username;
      useAuthStore.getState().setUser({ ...u, username: name, hasUsername: true });
      advance();
    } catch (e) {
      if (!stillHere(u)) return;
      setError(errorStatus(e) === 409 ? 'このユーザー名は既に使用されています。' : 'ユーザー名の登録に失敗しました。');
    } finally {
      setSending(false);
    }
  };

  if (!step) return null;
  const primary = 'w-full rounded-btn bg-teal px-4 py-3 text-ds-base font-semibold text-white transition hover:bg-teal-dark disabled:cursor-not-allowed disabled:opacity-50';

  return (
    <CenteredCard width="md">
        <div className="mb-4 flex items-center justify-between">
          <img src="/logo.png" alt="Tessaran" className="h-10 w-10 rounded-ds-md" />
          <span className="font-numeric text-ds-xs text-text-tertiary">{`ステップ ${index + 1} / ${steps.length}`}</span>
        </div>
        {error && <ErrorBanner className="mb-4" message={error} />}
        {step === 'consent' ? (
          <div className="flex flex-col gap-4">
            <h2 className="text-xl font-semibold">利用規約への同意</h2>
            <p className="text-ds-sm text-text-secondary">サービスをご利用いただくにあたり、以下の規約に同意してください。</p>
            <div className="flex flex-col gap-2 text-ds-sm">
              <a href={TERMS_URL} className="text-teal-dark hover:underline" onClick={(e) => { e.preventDefault(); openExternalHttpUrl(TERMS_URL).catch(() => undefined); }}>
                利用規約を読む →
              </a>
              <a href={PRIVACY_URL} className="text-teal-dark hover:underline" onClick={(e) => { e.preventDefault(); openExternalHttpUrl(PRIVACY_URL).catch(() => undefined); }}>
                プライバシーポリシーを読む →
              </a>
            </div>
            <button type="button" className={primary} disabled={sending} onClick={() => void agree()}>
              {sending ? '送信中...' : '同意して続ける'}
            </button>
          </div>
        ) : (
          // Enter in the field registers, as the button does (not while the name is not valid).
          <form
            className="flex flex-col gap-4"
            onSubmit={(e) => {
              e.preventDefault();
              if (!sending && USERNAME_PATTERN.test(username)) void register();
            }}
          >
            <h2 className="text-xl font-semibold">ユーザー名の登録</h2>
            <p className="text-ds-sm text-text-secondary">あなたのユーザー名を設定してください。</p>
            <input
              autoFocus
              className="w-full rounded-ds-md border border-border-medium bg-bg-card px-3 py-2 font-numeric text-ds-base outline-none focus:border-teal"
              placeholder="username"
              maxLength={20}
              value={username}
              onChange={(e) => setUsername(sanitizeUsername(e.target.value).slice(0, 20))}
            />
            <p className="text-ds-xs text-text-tertiary">3〜20文字。英小文字・数字・アンダースコアのみ</p>
            <button type="submit" className={primary} disabled={sending || !USERNAME_PATTERN.test(username)}>
              {sending ? '登録中...' : '登録する'}
            </button>
            <button type="button" className="text-ds-sm text-text-secondary hover:text-text-primary" onClick={advance}>
              スキップ
            </button>
          </form>
        )}
        {steps.length > 1 && (
          <div className="mt-6 flex justify-center gap-2" aria-hidden>
            {steps.map((s, i) => (
              <span key={s} className={`h-2 w-2 rounded-full ${i === index ? 'bg-teal' : 'bg-border-medium'}`} />
            ))}
          </div>
        )}
    </CenteredCard>
  );
}
