import { useEffect, useRef, useState } from 'react';
import { AlertCircle, CheckCircle2 } from 'lucide-react';
import { listen } from '../bridge';
import { clock } from '../lib/clock';
import { generationKey, useGenerationStore, type GenerationEntry } from '../stores/generationStore';
import { SpinnerIcon } from '../ui';

interface UploadRow {
  key: string;
  ok: boolean;
}

const MAX_ROWS = 3;

/** Generations that run or failed, and outcomes of background uploads (which go away by themselves). */
export function ActivityStrip() {
  const [rows, setRows] = useState<UploadRow[]>([]);
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  const active = useGenerationStore((s) => s.active);
  const generations = Object.values(active).filter((g) => g.status === 'polling' || g.status === 'failed');

  useEffect(() => {
    const map = timers.current;
    const add = (key: string, ok: boolean) => {
      setRows((r) => [...r.filter((x) => x.key !== key), { key, ok }]);
      const old = map.get(key);
      if (old) clearTimeout(old);
      map.set(key, setTimeout(() => {
        map.delete(key);
        setRows((r) => r.filter((x) => x.key !== key));
      }, ok ? 5_000 : 10_000));
    };
    const offs: (() => void)[] = [];
    let gone = false;
    const keep = (u: () => void) => (gone ? u() : offs.push(u));
    listen('audio-upload-complete', (e) => add(e.payload?.sessionId || 'unknown', true)).then(keep, () => undefined);
    listen('audio-upload-failed', (e) => add(e.payload?.sessionId || `unknown-${clock.now()}`, false)).then(keep, () => undefined);
    return () => {
      gone = true;
      offs.forEach((u) => u());
      map.forEach((t) => clearTimeout(t));
      map.clear();
    };
  }, []);

  if (rows.length === 0 && generations.length === 0) return null;
  const shownGenerations = generations.slice(0, MAX_ROWS);
  const room = MAX_ROWS - shownGenerations.length;
  const shown = room > 0 ? rows.slice(-room) : [];
  const hidden = generations.length + rows.length - shownGenerations.length - shown.length;
  const remove = (key: string) => setRows((r) => r.filter((x) => x.key !== key));
  const anyFailed = rows.some((r) => !r.ok);

  return (
    <div role="status" aria-live="polite" className="pointer-events-auto fixed bottom-4 right-4 z-40 flex w-80 flex-col gap-2">
      {shownGenerations.map((g) => <GenerationRow key={generationKey(g.sessionId, g.type)} entry={g} />)}
      {shown.map((r) => (
        <div key={r.key} className="flex items-center gap-2 rounded-ds-md border border-border-light bg-bg-surface px-3 py-2 text-ds-sm shadow-ds-sm">
          {r.ok ? <CheckCircle2 className="h-4 w-4 text-success" aria-hidden /> : <AlertCircle className="h-4 w-4 text-error" aria-hidden />}
          <span className="flex-1">{r.ok ? '音声をアップロードしました' : '音声アップロード失敗'}</span>
          {!r.ok && (
            <button type="button" className="text-ds-xs text-text-secondary" onClick={() => remove(r.key)}>閉じる</button>
          )}
        </div>
      ))}
      {(hidden > 0 || (anyFailed && rows.length > 1)) && (
        <div className="flex items-center justify-between px-1 text-ds-xs text-text-secondary">
          <span>{hidden > 0 ? `他 ${hidden} 件` : ''}</span>
          <button type="button" onClick={() => setRows([])}>すべて閉じる</button>
        </div>
      )}
    </div>
  );
}

function GenerationRow({ entry }: { entry: GenerationEntry }) {
  const kind = entry.type.startsWith('summary') ? '要約' : 'クイズ';
  const row = 'flex items-center gap-2 rounded-ds-md border border-border-light bg-bg-surface px-3 py-2 text-ds-sm shadow-ds-sm';
  if (entry.status === 'failed') {
    return (
      <div className={row}>
        <AlertCircle className="h-4 w-4 text-error" aria-hidden />
        <span className="flex-1">{kind}生成に失敗しました</span>
        <button type="button" className="text-ds-xs text-text-secondary" onClick={() => useGenerationStore.getState().clearGeneration(entry.sessionId, entry.type)}>閉じる</button>
      </div>
    );
  }
  const percent = entry.progressPercent !== null ? ` ${entry.progressPercent}%` : '';
  return (
    <div className={row}>
      <SpinnerIcon className="h-4 w-4 text-teal" />
      <span className="flex-1">{kind}を生成中{percent}{entry.progressMessage ? ` — ${entry.progressMessage}` : ''}</span>
    </div>
  );
}
