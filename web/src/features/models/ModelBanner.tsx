import { Download } from 'lucide-react';
import { useModelStore } from '../../stores/modelStore';
import { ErrorBanner } from '../../ui';

/** The speech model's download: its failure with a retry, or its progress. */
export function ModelBanner() {
  const { isModelReady, isDownloading, downloadPercent, downloadError, retryDownload, dismissError } = useModelStore();
  if (downloadError) {
    return (
      <ErrorBanner
        className="mx-4 mt-3"
        message={`モデルダウンロードに失敗しました: ${downloadError}`}
        onClose={dismissError}
        actions={
          <button type="button" className="flex-none font-medium" onClick={() => void retryDownload()}>
            再試行
          </button>
        }
      />
    );
  }
  if (!isDownloading || isModelReady) return null;
  const pct = Math.min(100, Math.max(0, downloadPercent));
  return (
    <div className="mx-4 mt-3 flex items-center gap-3 rounded-ds-md bg-bg-card px-4 py-2 text-ds-sm shadow-ds-xs">
      <Download className="h-4 w-4 text-teal" aria-hidden />
      <span>音声認識モデルをダウンロード中…</span>
      <div className="h-1.5 flex-1 overflow-hidden rounded-pill bg-border-light">
        <div className="h-full rounded-pill bg-teal" style={{ width: `${Math.max(2, pct)}%` }} />
      </div>
      <span className="font-numeric text-ds-xs">{downloadPercent > 0 ? `${Math.round(downloadPercent)}%` : '…'}</span>
    </div>
  );
}
