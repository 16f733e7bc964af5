import { useEffect } from 'react';
import { Download, X } from 'lucide-react';
import { useGemmaModel } from '../../../stores/gemmaModelStore';
import { Button } from '../../../ui';
import { localModelNote, localModelStatusLine, localModelTitle, localRowAction } from '../lib/rows';
import { IconButton, ModelSection } from './ModelSection';
import { ProgressBar } from './ProgressBar';

/** The settings screen's local language model: one row for the model and its projector. */
export function LocalModelSection() {
  const status = useGemmaModel((s) => s.status);
  const isLoading = useGemmaModel((s) => s.isLoading);
  const isDownloading = useGemmaModel((s) => s.isDownloading);
  const progress = useGemmaModel((s) => s.downloadProgress);
  const downloadError = useGemmaModel((s) => s.downloadError);
  const { refresh, download, deleteModel, cancelDownload } = useGemmaModel.getState();
  useEffect(() => {
    void refresh();
  }, [refresh]);
  const action = localRowAction(status, isDownloading);
  const note = localModelNote(status, isDownloading);
  return (
    <ModelSection title="ローカルLLM (Gemma 4)" loading={isLoading} error={downloadError} testId="local-model">
      <div className="flex items-center gap-3 rounded-ds-md bg-bg-secondary px-3 py-2.5">
        <span className="flex h-9 w-9 flex-none items-center justify-center rounded-ds-sm bg-teal/15 font-numeric text-ds-sm font-semibold text-teal" aria-hidden>
          G4
        </span>
        <div className="flex min-w-0 flex-1 flex-col gap-1">
          <p className="truncate text-ds-sm font-medium">{localModelTitle(status)}</p>
          <p className="text-ds-xs text-text-secondary">{localModelStatusLine(status, isDownloading, progress)}</p>
          {isDownloading && <ProgressBar percent={progress} label="ローカルLLMのダウンロード" />}
          {note !== null && <p className="break-all text-ds-xs text-text-tertiary">{note}</p>}
        </div>
        {action === 'cancel' && <IconButton title="キャンセル" icon={<X />} onClick={() => void cancelDownload()} />}
        {action === 'download' && <IconButton title="ダウンロード" icon={<Download />} onClick={() => void download()} />}
        {action === 'delete' && (
          <Button variant="secondary" size="small" onClick={() => void deleteModel()}>
            削除
          </Button>
        )}
      </div>
      <p className="text-ds-xs text-text-tertiary">画面要約は画像入力が必要なため、モデル本体と mmproj の両方が必要です</p>
    </ModelSection>
  );
}
