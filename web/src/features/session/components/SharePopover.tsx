import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { Link2, Lock, Mail, MessageSquareText } from 'lucide-react';
import { openUrl } from '../../../bridge';
import { ReadFailure, useDismiss } from '../../../ui';
import { shareMailto } from '../lib/share';

export const SHARE_NOTICE_MS = 2_200;

export interface SharePopoverProps {
  title: string | null | undefined;
  /** The share message; null while there is none. */
  text: string | null;
  owner: boolean;
  link: string | null;
  isMakingLink: boolean;
  /** The failure of the read of the existing link, with its retry. */
  linkRead?: { error: unknown; retry: () => void } | null;
  onClose: () => void;
}

/** The share menu: a draft e-mail, the message to copy, and for owners the public link. */
export function SharePopover({ title, text, owner, link, isMakingLink, linkRead = null, onClose }: SharePopoverProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const headingId = useId();
  useDismiss(ref, true, onClose);
  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => setNotice(null), SHARE_NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);
  useEffect(() => {
    ref.current?.querySelector<HTMLElement>('[role="menuitem"]:not(:disabled)')?.focus();
  }, []);

  // A failure (or no clipboard at all) shows no notice.
  const copy = (value: string, done: string) =>
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(value))
      .then(() => setNotice(done), () => undefined);
  const mail = () => {
    if (!text) return;
    openUrl(shareMailto(title, text)).then(
      () => setNotice('メールアプリを開きました'),
      (err) => console.error('[SessionDetailContainer] mailto open failed:', err),
    );
  };

  // The heading and the notice stand beside the menu: a menu holds its items only.
  return (
    <div
      ref={ref}
      className="absolute right-6 top-16 z-30 w-80 rounded-ds-md border border-border-medium bg-bg-surface p-2 text-ds-sm text-text-primary shadow-ds-md"
      data-testid="share-popover"
      data-no-drag
    >
      <h2 id={headingId} className="px-2 pb-1 pt-1 text-ds-base font-semibold">共有</h2>
      <div role="menu" aria-labelledby={headingId}>
        <Item icon={<Mail className="h-4 w-4" aria-hidden />} label="メールで共有" description="下書きメールを開きます" disabled={!text} onSelect={mail} />
        <Item
          icon={<MessageSquareText className="h-4 w-4" aria-hidden />}
          label="共有文をコピー"
          description="Slack / Teams / LINE にそのまま貼れます"
          disabled={!text}
          onSelect={() => text && void copy(text, '共有文をコピーしました')}
        />
        {owner && (
          <>
            <Item
              icon={<Link2 className="h-4 w-4" aria-hidden />}
              label="リンクをコピー"
              description={isMakingLink ? '公開リンクを生成中...' : '議事録ページのURLをコピーします'}
              disabled={!link || isMakingLink}
              onSelect={() => link && void copy(link, '公開リンクをコピーしました')}
            />
            <Item icon={<Lock className="h-4 w-4" aria-hidden />} label="公開設定" description="リンクの公開状態を確認します（近日対応）" disabled onSelect={() => undefined} />
          </>
        )}
      </div>
      {owner && linkRead && <ReadFailure className="mx-2 mt-1" title="公開リンクを読み込めませんでした" error={linkRead.error} onRetry={linkRead.retry} retrying={isMakingLink} />}
      {notice && (
        <p role="status" className="mx-2 mt-1 rounded-ds-sm bg-teal-light px-2 py-1.5 text-ds-xs text-text-primary">
          {notice}
        </p>
      )}
    </div>
  );
}

function Item({ icon, label, description, disabled, onSelect }: { icon: ReactNode; label: string; description: string; disabled: boolean; onSelect: () => void }) {
  return (
    <button
      type="button"
      role="menuitem"
      disabled={disabled}
      className="flex w-full items-start gap-3 rounded-ds-xs px-2 py-2 text-left outline-none hover:bg-text-primary/5 focus-visible:bg-text-primary/5 disabled:cursor-not-allowed disabled:opacity-50 disabled:hover:bg-transparent"
      onClick={onSelect}
    >
      <span className="mt-0.5 flex-none text-text-secondary">{icon}</span>
      <span className="min-w-0">
        <span className="block font-medium">{label}</span>
        <span className="block text-ds-xs text-text-secondary">{description}</span>
      </span>
    </button>
  );
}
