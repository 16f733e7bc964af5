import { useState } from 'react';
import { Check, FileText, X } from 'lucide-react';
import { exportSession } from '../../../api/operations';
import { invoke } from '../../../bridge';
import { Modal, SpinnerIcon } from '../../../ui';
import { EXPORT_FORMATS, exportFailureText, exportFileName, type ExportFormat } from '../lib/share';

// The format's tile colour.
const TILE: Record<ExportFormat, string> = { pdf: 'bg-[#E5484D]', docx: 'bg-[#2B6CD8]', pptx: 'bg-[#D9622B]' };

export interface ExportDialogProps {
  sessionId: string;
  title: string | null | undefined;
  hasSummary: boolean;
  onClose: () => void;
}

/** The session as a document made by the backend, saved in Downloads and opened by the native side. */
export function ExportDialog({ sessionId, title, hasSummary, onClose }: ExportDialogProps) {
  const [includeTranscript, setIncludeTranscript] = useState(false);
  const [running, setRunning] = useState<ExportFormat | null>(null);
  const [done, setDone] = useState<ExportFormat | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);

  const run = async (format: ExportFormat) => {
    setError(null);
    setSuccess(null);
    setRunning(format);
    try {
      const url = await exportSession(sessionId, format, includeTranscript);
      await invoke('download_and_open_export', { url, filename: exportFileName(title, format) });
      setSuccess('ダウンロードが開始されました');
      setDone(format);
    } catch (e) {
      console.error('[ExportDialog] export failed:', e);
      setError(exportFailureText(e));
    } finally {
      setRunning(null);
    }
  };

  return (
    <Modal onEscape={onClose} onBackdropPress={onClose} className="max-w-md" testId="export-dialog">
      {({ labelId, descriptionId }) => (
        <div className="flex flex-col gap-4 p-6">
          <div className="flex items-start justify-between gap-4">
            <div className="min-w-0">
              <h2 id={labelId} className="text-base font-semibold">エクスポート</h2>
              <p id={descriptionId} className="mt-0.5 truncate text-ds-sm text-text-secondary">{title || 'セッション'}</p>
            </div>
            <button type="button" aria-label="閉じる" className="rounded-ds-sm p-1 text-text-secondary hover:text-text-primary" onClick={onClose}>
              <X className="h-4 w-4" aria-hidden />
            </button>
          </div>
          {!hasSummary && (
            <p className="rounded-ds-sm bg-bg-secondary px-3 py-2 text-ds-sm text-text-secondary">
              エクスポートするには、先に「要約」タブからサマリーを生成してください。
            </p>
          )}
          <div className="flex flex-col gap-2">
            {EXPORT_FORMATS.map((f) => (
              <button
                key={f.id}
                type="button"
                disabled={!hasSummary || running !== null}
                className="flex items-center gap-3 rounded-ds-md border border-border-medium px-3 py-2.5 text-left hover:bg-bg-secondary disabled:cursor-not-allowed disabled:opacity-50 disabled:hover:bg-transparent"
                onClick={() => void run(f.id)}
              >
                <span className={`flex h-9 w-9 flex-none items-center justify-center rounded-ds-sm text-white ${TILE[f.id]}`} aria-hidden>
                  <FileText className="h-5 w-5" />
                </span>
                <span className="min-w-0 flex-1">
                  <span className="block text-ds-sm font-medium">{f.label}</span>
                  <span className="block text-ds-xs text-text-secondary">{f.note}</span>
                </span>
                {running === f.id ? (
                  <SpinnerIcon className="h-4 w-4 text-text-secondary" />
                ) : done === f.id ? (
                  <Check className="h-4 w-4 text-success" aria-label="完了" />
                ) : null}
              </button>
            ))}
          </div>
          <label className="flex items-center gap-2 text-ds-sm">
            <input type="checkbox" checked={includeTranscript} onChange={(e) => setIncludeTranscript(e.target.checked)} />
            文字起こしを含める
          </label>
          {error && <p role="alert" className="text-ds-sm text-error">{error}</p>}
          {success && <p role="status" className="text-ds-sm text-success">{success}</p>}
          <p className="border-t border-border-light pt-3 text-ds-xs text-text-tertiary">エクスポートにはサマリーが必要です</p>
        </div>
      )}
    </Modal>
  );
}
