// Pasted transcript text as a new session.
import { useState } from 'react';
import { shownFailure } from '../../../api/errors';
import { Button, ErrorBanner } from '../../../ui';
import { importText } from '../importers';
import { characterCount } from '../lib/text';
import { DerivedChoices, Field, INPUT_CLASS, type DerivedChoice } from './parts';

export function TextImportTab() {
  const [title, setTitle] = useState('');
  const [text, setText] = useState('');
  const [derived, setDerived] = useState<DerivedChoice>({ summary: false, quiz: false });
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const run = async () => {
    if (running) return;
    if (!text.trim()) {
      setError('テキストを入力してください');
      return;
    }
    setError(null);
    setRunning(true);
    try {
      await importText({ title, text, ...derived });
    } catch (e) {
      setError(shownFailure('[TextImportTab] import failed:', e, 'テキストを取り込めませんでした'));
    } finally {
      setRunning(false);
    }
  };

  return (
    <div className="flex flex-col gap-5">
      {error && <ErrorBanner message={error} onClose={() => setError(null)} />}
      <Field label="セッションタイトル" htmlFor="import-text-title">
        <input id="import-text-title" className={INPUT_CLASS} placeholder="タイトルを入力" value={title} onChange={(e) => setTitle(e.target.value)} disabled={running} />
      </Field>
      <Field label="文字起こしテキスト" htmlFor="import-text-body" aside={<span className="text-ds-xs text-text-tertiary">{characterCount(text)}</span>}>
        <textarea
          id="import-text-body"
          rows={12}
          className={`${INPUT_CLASS} resize-y`}
          placeholder="文字起こしテキストを貼り付けてください…"
          value={text}
          onChange={(e) => setText(e.target.value)}
          disabled={running}
        />
      </Field>
      <DerivedChoices value={derived} onChange={setDerived} disabled={running} />
      <Button variant="primary" disabled={!text.trim() || running} onClick={() => void run()}>
        {running ? 'インポート中…' : 'インポート'}
      </Button>
    </div>
  );
}
