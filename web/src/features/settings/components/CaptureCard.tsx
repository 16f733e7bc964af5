import { useEffect, useState } from 'react';
import { canHideFromCapture, invoke } from '../../../bridge';
import { CAPTURE_UNSUPPORTED_TEXT } from '../../../lib/captureProtection';
import { Card } from './Card';

/** Capture protection of both windows; shown as on until the native state is read. */
export function CaptureCard({ onError }: { onError: (text: string) => void }) {
  const [on, setOn] = useState(true);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let live = true;
    invoke('get_capture_protected').then(
      (v) => live && setOn(v === true),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  const toggle = async () => {
    const next = !on;
    setBusy(true);
    try {
      await invoke('set_capture_protected', { protected: next });
      setOn(next);
    } catch (e) {
      onError(String(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Card title="画面共有プライバシー" testId="settings-capture">
      <div className="flex items-center justify-between gap-4">
        <p className="text-ds-sm text-text-secondary">
          {canHideFromCapture() ? '有効にすると、画面共有やスクリーンショットにこのアプリが映らなくなります' : CAPTURE_UNSUPPORTED_TEXT}
        </p>
        <button
          type="button"
          role="switch"
          aria-checked={on}
          aria-label="画面共有プライバシー"
          disabled={busy}
          onClick={() => void toggle()}
          className={`relative h-6 w-11 flex-none rounded-pill transition-colors disabled:opacity-60 ${on ? 'bg-teal' : 'bg-border-medium'}`}
        >
          <span className={`absolute top-0.5 h-5 w-5 rounded-pill bg-white shadow-ds-xs transition-all ${on ? 'left-[22px]' : 'left-0.5'}`} />
        </button>
      </div>
    </Card>
  );
}
