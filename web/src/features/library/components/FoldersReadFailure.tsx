import { meetingSpaceStore } from '../../../stores/meetingSpaceStore';
import { ReadFailure } from '../../../ui';

/** The failure of the last read of the folders, with 再試行; nothing while they were read. */
export function FoldersReadFailure({ className }: { className?: string }) {
  const error = meetingSpaceStore((s) => s.libraryError);
  const reading = meetingSpaceStore((s) => s.isLibraryLoading);
  if (error === null) return null;
  return (
    <ReadFailure
      className={className}
      title="フォルダを読み込めませんでした"
      error={error}
      onRetry={() => void meetingSpaceStore.getState().retryLibrary()}
      retrying={reading}
    />
  );
}
