import type { MouseEvent } from 'react';
import { Button, MarkdownView, SpinnerIcon, useAppVersion } from '../../../ui';
import { ProgressBar } from '../../models/components/ProgressBar';
import { useUpdateCard, type UpdaterOps } from '../hooks/useUpdateCard';
import { UNREACHABLE_TEXT, UP_TO_DATE_TEXT } from '../lib/update';
import { Card } from './Card';

/** The manual update check; a right-click on its heading toggles the developer switch. */
export function UpdateCard({ ops, onToggleDeveloper }: { ops?: UpdaterOps; onToggleDeveloper: () => void }) {
  const { state, check, install, restart } = useUpdateCard(ops);
  const version = useAppVersion();
  const busy = state.kind === 'checking' || state.kind === 'downloading';
  const onHeading = (e: MouseEvent) => {
    e.preventDefault();
    onToggleDeveloper();
  };
  return (
    <Card
      title="アプリの更新"
      testId="settings-update"
      onHeadingContextMenu={onHeading}
      aside={
        <Button size="small" variant="secondary" disabled={busy} onClick={() => void check()}>
          {state.kind === 'checking' ? '確認中...' : '更新を確認'}
        </Button>
      }
    >
      <p className="-mt-2 text-ds-sm text-text-secondary" onContextMenu={onHeading}>
        現在のバージョン: v{version}
      </p>
      <div data-testid="update-state" className="text-ds-sm">
        {state.kind === 'up-to-date' && <p className="text-success">{UP_TO_DATE_TEXT}</p>}
        {state.kind === 'unreachable' && <p className="text-text-secondary">{UNREACHABLE_TEXT}</p>}
        {state.kind === 'available' && (
          <div className="flex flex-col gap-2">
            <p className="font-medium">v{state.version} が利用可能です</p>
            {state.notes !== '' && (
              <div className="max-h-48 overflow-y-auto scrollbar-thin" tabIndex={0} data-testid="update-notes">
                <MarkdownView markdown={state.notes} size="small" />
              </div>
            )}
            <div>
              <Button size="small" onClick={() => void install()}>
                ダウンロードしてインストール
              </Button>
            </div>
          </div>
        )}
        {state.kind === 'downloading' && (
          <div className="flex flex-col gap-2">
            <p className="flex items-center gap-2">
              <SpinnerIcon className="h-4 w-4 text-teal" />
              ダウンロード中... {state.percent}%
            </p>
            <ProgressBar percent={state.percent} label="更新のダウンロード" />
          </div>
        )}
        {state.kind === 'ready' && (
          <div className="flex flex-col gap-2">
            <p>インストール完了。再起動すると更新が適用されます。</p>
            <div>
              <Button size="small" onClick={restart}>
                今すぐ再起動
              </Button>
            </div>
          </div>
        )}
        {state.kind === 'error' && (
          <p role="alert" className="whitespace-pre-wrap break-words text-error">
            {state.text}
          </p>
        )}
      </div>
    </Card>
  );
}
