import { FileAudio } from 'lucide-react';
import { useRecordingStore } from '../../../stores/recordingStore';
import { BlockText, Button } from '../../../ui';
import { columnRows, transcriptDisplay, type Turn } from '../lib/transcript';
import { useTranscriptRegenerator } from '../hooks/useTranscriptRegenerator';
import { TurnList } from './TurnList';

export interface TranscriptPaneProps {
  turns: Turn[];
  transcriptText: string | null | undefined;
  sessionId: string;
  mode: string | null;
  positionMs: number;
  /** Re-reads the session once a regenerated transcript is stored. */
  onRegenerated: () => void;
}

/** The transcript tab: the turns, the stored text (two columns for a translation), or the regenerator. */
export function TranscriptPane({ turns, transcriptText, sessionId, mode, positionMs, onRegenerated }: TranscriptPaneProps) {
  const recSessionId = useRecordingStore((s) => s.sessionId);
  const translationChunks = useRecordingStore((s) => s.translationChunks);
  const lastSessionId = useRecordingStore((s) => s.lastSessionId);
  const lastSessionTranscript = useRecordingStore((s) => s.lastSessionTranscript);
  const display = transcriptDisplay({
    turns,
    sessionId,
    mode,
    transcriptText,
    recording: { sessionId: recSessionId, translationChunks, lastSessionId, lastSessionTranscript },
  });
  switch (display.kind) {
    case 'turns':
      return <TurnList turns={turns} positionMs={positionMs} />;
    case 'columns':
      return <TranscriptColumns source={display.source} translation={display.translation} />;
    case 'text':
      // Not shrunk by the tab's column: its least height would be the engine laying out every block.
      return <BlockText testId="transcript-text" className="flex-none text-ds-base leading-relaxed" text={display.text} />;
    case 'regenerate':
      return <TranscriptRegenerator sessionId={sessionId} mode={mode} onStored={onRegenerated} />;
    default:
      return <p className="py-8 text-center text-text-secondary">文字起こしはまだありません。</p>;
  }
}

export function TranscriptColumns({ source, translation }: { source: string[]; translation: string[] }) {
  const rows = columnRows(source, translation);
  return (
    <table className="w-full table-fixed border-collapse text-ds-base" data-testid="transcript-columns">
      <thead>
        <tr className="text-left text-ds-sm text-text-secondary">
          <th className="border-b border-border-medium px-3 py-2 font-semibold">原文</th>
          <th className="border-b border-border-medium px-3 py-2 font-semibold">日本語訳</th>
        </tr>
      </thead>
      <tbody>
        {rows.map(([s, t], i) => (
          <tr key={i} className="align-top">
            <td className="break-words border-b border-border-light px-3 py-2">{s}</td>
            <td className="break-words border-b border-border-light px-3 py-2">{t}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function TranscriptRegenerator({ sessionId, mode, onStored }: { sessionId: string; mode: string | null; onStored: () => void }) {
  const r = useTranscriptRegenerator(sessionId, mode, onStored);
  if (r.running) {
    return (
      <div className="flex flex-col gap-2 py-8" role="status" data-testid="regenerator">
        <div className="h-2 w-full overflow-hidden rounded-pill bg-bg-secondary">
          <div className="h-full rounded-pill bg-teal transition-[width]" style={{ width: `${Math.max(2, r.progress)}%` }} />
        </div>
        <p className="text-ds-sm text-text-secondary">{r.phase}... {r.progress}%</p>
      </div>
    );
  }
  if (r.storedLength !== null) {
    return (
      <div className="flex flex-col items-center gap-1 py-8 text-center" role="status" data-testid="regenerator">
        <p className="font-semibold">文字起こしを再生成しました</p>
        <p className="text-ds-sm text-text-secondary">{r.storedLength} 文字</p>
      </div>
    );
  }
  return (
    <div className="flex flex-col items-center gap-3 py-8 text-center" data-testid="regenerator">
      <FileAudio className="h-8 w-8 text-text-tertiary" aria-hidden />
      <p className="font-semibold">文字起こしはまだありません</p>
      {r.error && <p className="text-ds-sm text-error" role="alert">{r.error}</p>}
      <Button variant="secondary" onClick={() => void r.run()}>音声から文字起こしを再生成</Button>
      {r.result && <p className="mt-2 max-h-64 w-full overflow-y-auto whitespace-pre-wrap break-words rounded-ds-sm bg-bg-secondary p-3 text-left text-ds-sm">{r.result}</p>}
    </div>
  );
}
