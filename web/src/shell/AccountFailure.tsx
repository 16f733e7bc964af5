import { useState } from 'react';
import { useAuthStore } from '../stores/authStore';
import { ReadFailure } from '../ui/ReadFailure';

/** The account record that could not be read at the start (the shell shows the identity alone), with 再試行. */
export function AccountFailure() {
  const failure = useAuthStore((s) => s.accountFailure);
  const [retrying, setRetrying] = useState(false);
  if (failure === null) return null;
  const retry = () => {
    setRetrying(true);
    void useAuthStore.getState().retryAccount().finally(() => setRetrying(false));
  };
  return (
    <div className="mx-4 mt-3" data-testid="account-failure">
      <ReadFailure title="アカウント情報を読み込めませんでした" error={failure} onRetry={retry} retrying={retrying} />
    </div>
  );
}
