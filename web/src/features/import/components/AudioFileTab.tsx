// An audio or video file as a new session, uploaded for cloud transcription.
import { useRef, useState, type DragEvent } from 'react';
import { FileAudio, Upload } from 'lucide-react';
import { shownFailure } from '../../../api/errors';
import { Button, ErrorBanner, HiddenFileInput } from '../../../ui';
import { importAudioFile, type SessionType } from '../importers';
import { useImportSteps } from '../hooks/useImportSteps';
import { AUDIO_TEXTS, formatFileSize, isAudioOrVideo, titleFromFileName } from '../lib/files';
import { DerivedChoices, Field, INPUT_CLASS, ImportProgress, SessionTypeField, type DerivedChoice } from './parts';

const STEP_DELAYS = [2_000, 6_000] as const;
const STEP_LABELS = ['セッションを作成中...', '音声をアップロード中...', '処理を完了しています...'] as const;

export function AudioFileTab() {
  const [file, setFile] = useState<File | null>(null);
  const [title, setTitle] = useState('');
  const [mode, setMode] = useState<SessionType>('lecture');
  const [derived, setDerived] = useState<DerivedChoice>({ summary: false, quiz: false });
  const [dragging, setDragging] = useState(false);
  const [uploading, setUploading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const steps = useImportSteps(STEP_DELAYS);

  const choose = (f: File) => {
    setFile(f);
    setTitle((t) => (t === '' ? titleFromFileName(f.name) : t));
    setError(null);
  };

  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    setDragging(false);
    const f = e.dataTransfer.files?.[0];
    if (!f) return;
    if (!isAudioOrVideo(f)) {
      setError(AUDIO_TEXTS.notMedia);
      return;
    }
    choose(f);
  };

  const upload = async () => {
    if (uploading) return;
    if (!file) {
      setError(AUDIO_TEXTS.noFile);
      return;
    }
    setError(null);
    setUploading(true);
    steps.start();
    try {
      await importAudioFile({ file, title, mode, ...derived }, steps.reach);
    } catch (e) {
      setError(shownFailure('[AudioFileTab] import failed:', e, '音声ファイルを取り込めませんでした'));
    } finally {
      steps.stop();
      setUploading(false);
    }
  };

  if (steps.step !== null && file) {
    return (
      <ImportProgress labels={STEP_LABELS} step={steps.step}>
        <p className="text-ds-sm text-text-secondary">
          {file.name}（{formatFileSize(file.size)}）
        </p>
      </ImportProgress>
    );
  }

  return (
    <div className="flex flex-col gap-5">
      {error && <ErrorBanner message={error} onClose={() => setError(null)} />}
      <Field label="セッションタイトル" htmlFor="import-audio-title">
        <input
          id="import-audio-title"
          className={INPUT_CLASS}
          placeholder="タイトルを入力（省略時はファイル名）"
          value={title}
          onChange={(e) => setTitle(e.target.value)}
        />
      </Field>

      <button
        type="button"
        data-testid="audio-drop-zone"
        onClick={() => input.current?.click()}
        onDragOver={(e) => {
          e.preventDefault();
          setDragging(true);
        }}
        onDragLeave={() => setDragging(false)}
        onDrop={onDrop}
        className={`flex flex-col items-center gap-2 rounded-card border-2 border-dashed px-6 py-10 text-center ${dragging ? 'border-teal bg-teal/10' : 'border-border-medium bg-bg-secondary hover:bg-bg-card'}`}
      >
        {file ? (
          <>
            <FileAudio className="h-8 w-8 text-teal-dark" aria-hidden />
            <span className="max-w-full truncate font-semibold">{file.name}</span>
            <span className="text-ds-sm text-text-secondary">
              {formatFileSize(file.size)} ・ {file.type || AUDIO_TEXTS.unknownType}
            </span>
            <span className="text-ds-xs text-text-tertiary">{AUDIO_TEXTS.change}</span>
          </>
        ) : (
          <>
            <Upload className="h-8 w-8 text-text-tertiary" aria-hidden />
            <span className="font-medium">{AUDIO_TEXTS.pick}</span>
            <span className="text-ds-xs text-text-tertiary">{AUDIO_TEXTS.formats}</span>
          </>
        )}
      </button>
      <HiddenFileInput ref={input} accept="audio/*,video/*" testId="audio-file-input" onFiles={([f]) => f && choose(f)} />

      <SessionTypeField value={mode} onChange={setMode} />
      <DerivedChoices value={derived} onChange={setDerived} />

      <Button variant="primary" leadingIcon={<Upload />} disabled={!file || uploading} onClick={() => void upload()}>
        アップロード
      </Button>
    </div>
  );
}
