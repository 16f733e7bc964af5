// The recordings whose session was deleted but whose files on this computer could not
// be: the user closed the folder question without them, and is told which files stay.
import { create } from 'zustand';
import { ErrorBanner } from '../../../ui';

export const LEFT_TITLE = 'この端末の録音ファイルを削除できませんでした';
export const LEFT_HINT = 'セッションは削除済みです。不要なファイルは手動で削除してください。';

interface Left {
  sessionId: string;
  /** The deletion's failure, which names the files. */
  failure: string;
}

export const useLeftRecordings = create<{ left: Left[] }>(() => ({ left: [] }));

export function noteLeftRecording(sessionId: string, failure: string): void {
  useLeftRecordings.setState((s) => ({ left: [...s.left.filter((l) => l.sessionId !== sessionId), { sessionId, failure }] }));
}

export function LeftRecordingsNotice() {
  const left = useLeftRecordings((s) => s.left);
  if (left.length === 0) return null;
  return (
    <div data-testid="left-recordings-notice" className="mx-4 mt-3">
      <ErrorBanner title={LEFT_TITLE} message={[...left.map((l) => l.failure), LEFT_HINT].join('\n')} onClose={() => useLeftRecordings.setState({ left: [] })} />
    </div>
  );
}
