import { AlertTriangle, ArrowUpCircle, Info, Wrench, X } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { openExternalHttpUrl, updater, type UpdateOffer } from '../../bridge';
import { installUpdate } from '../updates/install';
import { DOWNLOADING_TEXT, failureText } from '../updates/lib/updates';
import { clock } from '../../lib/clock';
import { affectedLabel, noticeIdentity, recoveryShort, recoveryText, type ServiceStatus } from '../../lib/serviceStatus';
import { useSystemStatusStore } from '../../stores/systemStatusStore';
import { useAppConfigStore } from '../../stores/appConfigStore';
import { useUIStore } from '../../stores/uiStore';

/** A screen over the whole window on a nearly opaque, blurred background. */
function CoverScreen({ testId, z, iconBg, icon, children }: { testId: string; z: string; iconBg: string; icon: ReactNode; children: ReactNode }) {
  return (
    <div data-testid={testId} className={`fixed inset-0 ${z} flex overflow-y-auto bg-bg-primary/95 p-6 backdrop-blur-md`}>
      <div className="m-auto flex w-full max-w-md flex-col items-center gap-4 text-center">
        <div className={`flex h-14 w-14 items-center justify-center rounded-full ${iconBg}`}>{icon}</div>
        {children}
      </div>
    </div>
  );
}

function CtaButton({ cta, className }: { cta: ServiceStatus['cta']; className: string }) {
  if (!cta) return null;
  return (
    <button type="button" className={className} onClick={() => openExternalHttpUrl(cta.url).catch(() => undefined)}>
      {/* Clamped inside the padding: a third line never shows through it. */}
      <span className="line-clamp-2">{cta.label}</span>
    </button>
  );
}

// The strip's accent (edge and icon) by mode; its surface and texts are the palette's.
const BANNER_STYLE: Record<string, { accent: string; icon: typeof Info }> = {
  notice: { accent: 'border-l-blue-500 text-blue-500 dark:border-l-blue-400 dark:text-blue-400', icon: Info },
  degraded: { accent: 'border-l-orange-500 text-orange-500 dark:border-l-orange-400 dark:text-orange-400', icon: AlertTriangle },
  maintenance: { accent: 'border-l-error text-error', icon: Wrench },
  force_update: { accent: 'border-l-purple-500 text-purple-500 dark:border-l-purple-400 dark:text-purple-400', icon: ArrowUpCircle },
};

export function ServiceBanner() {
  const status = useSystemStatusStore((s) => s.status);
  const dismissed = useSystemStatusStore((s) => s.dismissedNotice);
  const dismiss = useSystemStatusStore((s) => s.dismissNotice);
  if (!status || status.mode === 'normal') return null;
  const kind = BANNER_STYLE[status.mode] ? status.mode : 'notice';
  if (kind === 'notice' && dismissed === noticeIdentity(status)) return null;
  const { accent, icon: Icon } = BANNER_STYLE[kind];
  const recovery = recoveryText(status, clock.date());
  return (
    <div
      role="status"
      data-testid="service-banner"
      data-mode={kind}
      className={`mx-4 mt-3 flex flex-none items-start gap-3 rounded-ds-md border border-l-4 border-border-medium bg-bg-surface px-4 py-3 text-ds-sm ${accent}`}
    >
      <Icon className={`mt-0.5 h-4 w-4 flex-none ${kind === 'maintenance' ? 'animate-pulse' : ''}`} aria-hidden />
      {/* A long message scrolls inside the strip: the section below keeps the window. */}
      <div className="max-h-24 min-w-0 flex-1 overflow-y-auto text-text-primary [overflow-wrap:anywhere] scrollbar-thin" tabIndex={0} data-testid="service-banner-text">
        {status.title && <p className="font-semibold">{status.title}</p>}
        {status.message && <p>{status.message}</p>}
        {recovery && <p className="mt-1 text-ds-xs text-text-secondary">{recovery}</p>}
      </div>
      <CtaButton cta={status.cta} className="max-w-[40%] rounded-ds-sm border border-current px-3 py-1 text-ds-xs font-medium text-text-primary [overflow-wrap:anywhere]" />
      {kind === 'notice' && (
        <button type="button" aria-label="閉じる" title="閉じる" className="text-text-secondary hover:text-text-primary" onClick={dismiss}>
          <X className="h-4 w-4" aria-hidden />
        </button>
      )}
    </div>
  );
}

export function MaintenanceScreen() {
  const status = useSystemStatusStore((s) => s.status);
  const fetchStatus = useSystemStatusStore((s) => s.fetchStatus);
  if (!status || status.mode !== 'maintenance') return null;
  const eta = recoveryShort(status, clock.date());
  return (
    <CoverScreen testId="maintenance-screen" z="z-[90]" iconBg="bg-red-500/10" icon={<Wrench className="h-7 w-7 text-error" aria-hidden />}>
        {/* A long title or message is bounded: the time, the buttons and the features stay in the first screenful. */}
        <h1 className="line-clamp-3 max-w-full text-2xl font-semibold [overflow-wrap:anywhere]" title={status.title || undefined}>{status.title || 'メンテナンス中'}</h1>
        <p className="max-h-[30vh] max-w-full overflow-y-auto text-ds-base text-text-secondary [overflow-wrap:anywhere] scrollbar-thin" tabIndex={0} data-testid="maintenance-message">
          {status.message || '現在システムメンテナンスを実施しています。しばらくお待ちください。'}
        </p>
        {eta && (
          <div className="rounded-ds-md border border-border-medium bg-bg-card px-5 py-3">
            <p className="text-ds-xs text-text-tertiary">復旧予定時刻</p>
            <p className="font-numeric text-lg font-semibold">{eta}</p>
          </div>
        )}
        <div className="flex max-w-full items-start gap-2">
          <CtaButton cta={status.cta} className="min-w-0 rounded-btn bg-teal px-4 py-2 text-ds-sm font-semibold text-white [overflow-wrap:anywhere]" />
          <button type="button" className="flex-none whitespace-nowrap rounded-btn border border-border-medium bg-bg-card px-4 py-2 text-ds-sm" onClick={() => void fetchStatus()}>
            再読み込み
          </button>
        </div>
        {status.affected && status.affected.length > 0 && (
          // As wide as the column at most: a chip's unbroken name is cut there, not the column widened.
          <div className="mt-2 flex max-w-full flex-col items-center gap-2">
            <p className="text-ds-xs font-semibold text-text-secondary">影響を受ける機能</p>
            <div className="flex max-h-32 max-w-full flex-wrap justify-center gap-2 overflow-y-auto scrollbar-thin">
              {status.affected.map((k) => (
                <span key={k} className="max-w-full truncate rounded-pill border border-border-medium bg-bg-card px-3 py-1 text-ds-xs">
                  {affectedLabel(k)}
                </span>
              ))}
            </div>
          </div>
        )}
    </CoverScreen>
  );
}

/** The update itself, offered on the forced-update screen (the settings screen is covered by it). */
function useInstallUpdate() {
  const [busy, setBusy] = useState(false);
  const [text, setText] = useState('');
  const run = async () => {
    if (busy) return;
    setBusy(true);
    setText(DOWNLOADING_TEXT);
    try {
      const offer: UpdateOffer | null = await updater.check();
      if (!offer) {
        setText('利用可能なアップデートが見つかりません');
        setBusy(false);
        return;
      }
      await installUpdate(offer, setText);
    } catch (e) {
      console.error('[Updater] install failed:', e);
      setText(failureText(e));
      setBusy(false);
    }
  };
  return { busy, text, run };
}

export function ForcedUpdateScreen() {
  const required = useAppConfigStore((s) => s.forceUpdateRequired);
  const setActiveSection = useUIStore((s) => s.setActiveSection);
  const install = useInstallUpdate();
  if (!required) return null;
  return (
    <CoverScreen testId="forced-update-screen" z="z-[100]" iconBg="bg-purple-500/10" icon={<ArrowUpCircle className="h-7 w-7 text-purple-600" aria-hidden />}>
        <h1 className="text-2xl font-semibold">アップデートが必要です</h1>
        <p className="text-ds-base text-text-secondary">このバージョンのアプリは利用できなくなりました。最新バージョンに更新してください。</p>
        <div className="flex gap-2">
          <button type="button" className="rounded-btn bg-purple-600 px-4 py-2 text-ds-sm font-semibold text-white disabled:opacity-60" disabled={install.busy} onClick={() => void install.run()}>
            {install.busy ? '更新中...' : '今すぐ更新'}
          </button>
          <button type="button" className="rounded-btn border border-border-medium bg-bg-card px-4 py-2 text-ds-sm" onClick={() => setActiveSection('settings')}>
            設定画面で更新
          </button>
        </div>
        {install.text && <p className="text-ds-sm text-text-secondary" role="status">{install.text}</p>}
    </CoverScreen>
  );
}
