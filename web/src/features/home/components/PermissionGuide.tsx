import { useState } from 'react';
import { ShieldAlert } from 'lucide-react';
import { invoke, openUrl } from '../../../bridge';
import { Button } from '../../../ui';
import { GUIDES, SETTINGS_HINT } from '../lib/permissions';

/** How to grant a permission, with "システム設定を開く", "再試行" and "閉じる". */
export function PermissionGuide({ kind, onRetry, onClose }: { kind: keyof typeof GUIDES; onRetry: () => void; onClose: () => void }) {
  const guide = GUIDES[kind];
  const [hint, setHint] = useState(false);
  const openSettings = () =>
    openUrl(guide.settingsUrl).then(
      () => setHint(true),
      () => invoke('request_screen_capture_permission').catch(() => undefined),
    );
  return (
    <section role="alert" data-testid="permission-guide" className="flex flex-col gap-3 rounded-card border border-amber-300/60 bg-amber-50 p-5 text-ds-sm dark:bg-amber-950/30">
      <div className="flex items-center gap-2 font-semibold text-text-primary">
        <ShieldAlert className="h-5 w-5 text-amber-600" aria-hidden />
        <h2>{guide.title}</h2>
      </div>
      <p className="text-text-secondary">{guide.description}</p>
      <ol className="list-decimal space-y-1 pl-5 text-text-secondary">
        {guide.steps.map((s) => (
          <li key={s}>{s}</li>
        ))}
      </ol>
      {hint && <p className="text-text-primary">{SETTINGS_HINT}</p>}
      <div className="flex flex-wrap gap-2">
        <Button size="small" onClick={() => void openSettings()}>システム設定を開く</Button>
        <Button size="small" variant="secondary" onClick={onRetry}>再試行</Button>
        <Button size="small" variant="ghost" onClick={onClose}>閉じる</Button>
      </div>
    </section>
  );
}
