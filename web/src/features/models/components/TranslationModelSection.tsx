import { useEffect, useState } from 'react';
import { Download, Trash2, X } from 'lucide-react';
import type { TranslationModelInfo } from '../../../bridge';
import { useTranslationModelStore } from '../../../stores/translationModelStore';
import { Button } from '../../../ui';
import { translationRowAction, translationStatusLine } from '../lib/rows';
import { IconButton, ModelSection } from './ModelSection';
import { ProgressBar } from './ProgressBar';

/** The settings screen's translation models: one row per catalog entry. */
export function TranslationModelSection() {
  const models = useTranslationModelStore((s) => s.models);
  const isLoading = useTranslationModelStore((s) => s.isLoading);
  const downloadError = useTranslationModelStore((s) => s.downloadError);
  const refreshAll = useTranslationModelStore((s) => s.refreshAll);
  useEffect(() => {
    void refreshAll();
  }, [refreshAll]);
  return (
    <ModelSection title="翻訳モデル" loading={isLoading} error={downloadError} testId="translation-models">
      {models.map((m) => (
        <TranslationModelRow key={m.language} model={m} />
      ))}
    </ModelSection>
  );
}

function TranslationModelRow({ model }: { model: TranslationModelInfo }) {
  const downloading = useTranslationModelStore((s) => s.downloadingLanguage === model.language);
  const progress = useTranslationModelStore((s) => s.downloadProgress);
  const { downloadModel, deleteModel, cancelDownload } = useTranslationModelStore.getState();
  const [confirming, setConfirming] = useState(false);
  const action = translationRowAction(model, downloading);
  return (
    <div data-testid={`translation-model-${model.language}`} className="flex items-center gap-3 rounded-ds-md bg-bg-secondary px-3 py-2.5">
      {/* The catalog's one entry, "multilingual". */}
      <span className="flex h-9 w-9 flex-none items-center justify-center rounded-ds-sm bg-bg-card text-lg" aria-hidden>
        🌐
      </span>
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <p className="truncate text-ds-sm font-medium">{model.displayName}</p>
        <p className="text-ds-xs text-text-secondary">{translationStatusLine(model, downloading, progress)}</p>
        {downloading && <ProgressBar percent={progress} label={`${model.displayName}のダウンロード`} />}
      </div>
      {action === 'cancel' && <IconButton title="キャンセル" icon={<X />} onClick={() => void cancelDownload()} />}
      {action === 'download' && <IconButton title="ダウンロード" icon={<Download />} onClick={() => void downloadModel(model.language)} />}
      {action === 'delete-menu' &&
        (confirming ? (
          <div className="flex flex-none items-center gap-2">
            <Button
              variant="destructive"
              size="small"
              onClick={() => {
                setConfirming(false);
                void deleteModel(model.language);
              }}
            >
              削除
            </Button>
            <Button variant="secondary" size="small" onClick={() => setConfirming(false)}>
              戻る
            </Button>
          </div>
        ) : (
          <IconButton title="モデルを削除" icon={<Trash2 />} onClick={() => setConfirming(true)} />
        ))}
    </div>
  );
}
