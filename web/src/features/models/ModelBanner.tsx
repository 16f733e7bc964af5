import { Download } from 'lucide-react';
import { useModelStore } from '../../stores/modelStore';
import { ErrorBanner } from '../../ui';
import { ProgressBar } from './components/ProgressBar';
import { bannerPercentLabel } from './lib/progress';

/** The speech model's download under the service notice: its failure with a retry, or its progress. */
export function ModelBanner() {
  const isModelReady = useModelStore((s) => s.isModelReady);
  const isDownloading = useModelStore((s) => s.isDownloading);
  const downloadPercent = useModelStore((s) => s.downloadPercent);
  const downloadError = useModelStore((s) => s.downloadError);
  const retryDownload = useModelStore((s) => s.retryDownload);
  const dismissError = useModelStore((s) => s.dismissError);
  if (downloadError !== null) {
    return (
      <ErrorBanner
        className="mx-4 mt-3"
        message={`モデルダウンロードに失敗しました: ${downloadError}`}
        onClose={dismissError}
        actions={
          <button type="button" className="flex-none rounded-ds-xs px-1.5 font-medium hover:bg-error/10" onClick={() => void retryDownload()}>
            再試行
          </button>
        }
      />
    );
  }
  if (!isDownloading || isModelReady) return null;
  return (
    <div data-testid="model-banner" className="mx-4 mt-3 flex items-center gap-3 rounded-ds-md bg-bg-card px-4 py-2 text-ds-sm shadow-ds-xs">
      <Download className="h-4 w-4 flex-none text-teal" aria-hidden />
      <span className="flex-none">音声認識モデルをダウンロード中…</span>
      <ProgressBar percent={downloadPercent} label="音声認識モデルのダウンロード" className="flex-1" />
      <span className="w-10 flex-none text-right font-numeric text-ds-xs">{bannerPercentLabel(downloadPercent)}</span>
    </div>
  );
}
