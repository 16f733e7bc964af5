// What the two model rows of the settings screen say and offer.
import type { GemmaModelStatus, TranslationModelInfo } from '../../../bridge';
import { downloadingLine } from './progress';
import { formatModelSize } from './size';

/** `downloading`: this row's language is the one being downloaded. */
export function translationStatusLine(model: TranslationModelInfo, downloading: boolean, percent: number): string {
  if (downloading) return downloadingLine(percent);
  if (model.isReady) return model.installedBytes != null ? `インストール済み・${formatModelSize(model.installedBytes)}` : 'インストール済み';
  return `約${model.approxSizeMB}MB`;
}

export type TranslationRowAction = 'cancel' | 'delete-menu' | 'download';

export function translationRowAction(model: TranslationModelInfo, downloading: boolean): TranslationRowAction {
  if (downloading) return 'cancel';
  return model.isReady ? 'delete-menu' : 'download';
}

export function localModelTitle(status: GemmaModelStatus | null): string {
  return `Gemma 4 E2B (${status?.modelVariant ?? 'Q4_0'})`;
}

export function localModelStatusLine(status: GemmaModelStatus | null, downloading: boolean, percent: number): string {
  if (downloading) return downloadingLine(percent);
  if (status?.isReady) return status.installedBytes > 0 ? `インストール済み・${formatModelSize(status.installedBytes)}` : 'インストール済み';
  return '約3.0GB + 336MB';
}

/** The row's second line: the missing files, or that the model is someone else's; else null. */
export function localModelNote(status: GemmaModelStatus | null, downloading: boolean): string | null {
  if (!status || downloading) return null;
  if (!status.isReady) return status.missingFiles.length > 0 ? `不足ファイル: ${status.missingFiles.join(', ')}` : null;
  return status.canDelete ? null : '共有フォルダのモデルを使用中';
}

export type LocalRowAction = 'cancel' | 'delete' | 'none' | 'download';

export function localRowAction(status: GemmaModelStatus | null, downloading: boolean): LocalRowAction {
  if (downloading) return 'cancel';
  if (status?.isReady) return status.canDelete ? 'delete' : 'none';
  return 'download';
}
