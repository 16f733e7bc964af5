import { Loader2 } from 'lucide-react';
import { Navigate } from 'react-router';
import { useAuthStore } from '../stores/authStore';
import { CenteredCard } from './CenteredCard';
import { ErrorBanner } from '../ui';

function GoogleMark() {
  return (
    <svg viewBox="0 0 48 48" className="h-5 w-5" aria-hidden>
      <path fill="#EA4335" d="M24 9.5c3.5 0 6.6 1.2 9 3.5l6.7-6.7C35.6 2.4 30.2 0 24 0 14.6 0 6.6 5.4 2.7 13.3l7.8 6C12.4 13.6 17.7 9.5 24 9.5z" />
      <path fill="#4285F4" d="M46.5 24.5c0-1.6-.1-3.1-.4-4.5H24v9h12.7c-.6 3-2.3 5.5-4.8 7.2l7.5 5.8c4.4-4.1 7.1-10.1 7.1-17.5z" />
      <path fill="#FBBC05" d="M10.5 28.7c-.5-1.5-.8-3-.8-4.7s.3-3.2.8-4.7l-7.8-6C1 16.6 0 20.2 0 24s1 7.4 2.7 10.7l7.8-6z" />
      <path fill="#34A853" d="M24 48c6.5 0 11.9-2.1 15.9-5.8l-7.5-5.8c-2.1 1.4-4.9 2.3-8.4 2.3-6.3 0-11.6-4.1-13.5-9.8l-7.8 6C6.6 42.6 14.6 48 24 48z" />
    </svg>
  );
}

function AppleMark() {
  return (
    <svg viewBox="0 0 24 24" className="h-5 w-5" fill="currentColor" aria-hidden>
      <path d="M16.4 12.6c0-2.5 2-3.7 2.1-3.8-1.2-1.7-3-1.9-3.6-2-1.5-.2-3 .9-3.8.9-.8 0-2-.9-3.3-.9-1.7 0-3.3 1-4.2 2.5-1.8 3.1-.5 7.7 1.3 10.2.9 1.2 1.9 2.6 3.2 2.6 1.3-.1 1.8-.8 3.3-.8s2 .8 3.3.8c1.4 0 2.3-1.3 3.1-2.5 1-1.4 1.4-2.8 1.4-2.9-.1 0-2.8-1-2.8-4.1zM13.9 5.1c.7-.8 1.2-2 1-3.1-1 0-2.2.7-2.9 1.5-.6.7-1.2 1.9-1 3 1.1.1 2.2-.6 2.9-1.4z" />
    </svg>
  );
}

function LineMark() {
  return (
    <svg viewBox="0 0 24 24" className="h-5 w-5" fill="currentColor" aria-hidden>
      <path d="M12 2.5C6.5 2.5 2 6.1 2 10.6c0 4 3.6 7.4 8.4 8 .3.1.8.2.9.5.1.3.1.7 0 1l-.1.9c0 .3-.2 1 .9.5 1.1-.5 5.9-3.5 8-5.9 1.5-1.6 2.1-3.2 2.1-5C22.2 6.1 17.6 2.5 12 2.5zM8.1 13.3H6.1c-.3 0-.5-.2-.5-.5V8.9c0-.3.2-.5.5-.5s.5.2.5.5v3.4h1.5c.3 0 .5.2.5.5s-.2.5-.5.5zm2 -.5c0 .3-.2.5-.5.5s-.5-.2-.5-.5V8.9c0-.3.2-.5.5-.5s.5.2.5.5v3.9zm4.8 0c0 .2-.1.4-.3.5h-.2c-.2 0-.3-.1-.4-.2l-2-2.7v2.4c0 .3-.2.5-.5.5s-.5-.2-.5-.5V8.9c0-.2.1-.4.3-.5h.2c.2 0 .3.1.4.2l2 2.7V8.9c0-.3.2-.5.5-.5s.5.2.5.5v3.9zm3.2-2.4c.3 0 .5.2.5.5s-.2.5-.5.5h-1.5v.9h1.5c.3 0 .5.2.5.5s-.2.5-.5.5h-2c-.3 0-.5-.2-.5-.5V8.9c0-.3.2-.5.5-.5h2c.3 0 .5.2.5.5s-.2.5-.5.5h-1.5v1h1.5z" />
    </svg>
  );
}

export function LoginScreen() {
  const { isAuthenticated, isLoading, error, signInWithGoogle, signInWithApple, signInWithLine } = useAuthStore();
  if (isAuthenticated) return <Navigate to="/" replace />;

  const label = (text: string) => (isLoading ? 'ログイン中...' : text);
  const mark = (m: React.ReactNode) => (isLoading ? <Loader2 className="h-5 w-5 animate-spin" aria-hidden /> : m);
  const btn = 'flex w-full items-center justify-center gap-3 rounded-btn px-4 py-3 text-ds-base font-medium transition disabled:cursor-not-allowed disabled:opacity-60';

  return (
    <CenteredCard width="sm">
        <div className="mb-6 flex flex-col items-center text-center">
          <img src="/logo.png" alt="Tessaran" className="mb-4 h-16 w-16 rounded-ds-xl" />
          <h1 className="font-display text-3xl font-semibold text-text-primary">Tessaran</h1>
          <p className="mt-2 text-ds-sm text-text-secondary">会議を録音し、AIで要約</p>
        </div>
        {error && <ErrorBanner className="mb-4" message={error} />}
        <div className="flex flex-col gap-3">
          <button type="button" className={`${btn} border border-border-medium bg-white text-[#1F2937] hover:bg-[#F9FAFB]`} disabled={isLoading} onClick={() => void signInWithGoogle()}>
            {mark(<GoogleMark />)}
            <span>{label('Googleでログイン')}</span>
          </button>
          <div className="text-center text-ds-xs text-text-tertiary">または</div>
          <button type="button" className={`${btn} bg-black text-white hover:bg-black/85`} disabled={isLoading} onClick={() => void signInWithApple()}>
            {mark(<AppleMark />)}
            <span>{label('Appleでログイン')}</span>
          </button>
          <div className="text-center text-ds-xs text-text-tertiary">または</div>
          <button type="button" className={`${btn} bg-[#06C755] text-white hover:brightness-95`} disabled={isLoading} onClick={() => void signInWithLine()}>
            {mark(<LineMark />)}
            <span>{label('LINEでログイン')}</span>
          </button>
        </div>
        <p className="mt-6 text-center text-ds-xs text-text-tertiary">ログインすることで、利用規約とプライバシーポリシーに同意します</p>
    </CenteredCard>
  );
}
