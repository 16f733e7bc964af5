import { useEffect, useRef, useState } from 'react';
import { getUserProfile, updateUserProfile } from '../../../api/operations';
import { useRead } from '../../../api/query';
import { Button, ReadFailed, Spinner } from '../../../ui';
import { cutInstruction, INSTRUCTION_LIMIT, INSTRUCTION_WARN_AT, INSTRUCTIONS, instructionLength, withChip, type InstructionId } from '../lib/texts';
import { Card } from './Card';

/** How long "保存しました" stays. */
export const SAVED_NOTICE_MS = 2000;

function Instruction({ label, line, placeholder, chips, value, onChange }: {
  label: string;
  line: string;
  placeholder: string;
  chips: string[];
  value: string;
  onChange: (v: string) => void;
}) {
  const length = instructionLength(value);
  return (
    <div className="flex flex-col gap-2">
      <div>
        <h3 className="text-ds-sm font-semibold">{label}</h3>
        <p className="text-ds-xs text-text-secondary">{line}</p>
      </div>
      <textarea
        aria-label={label}
        rows={3}
        value={value}
        placeholder={placeholder}
        onChange={(e) => onChange(cutInstruction(e.target.value))}
        className="resize-none rounded-ds-md border border-border-medium bg-bg-secondary px-3 py-2 text-ds-sm outline-none focus:border-teal"
      />
      <div className="flex flex-wrap items-center gap-1.5">
        {chips.map((chip) => (
          <button
            key={chip}
            type="button"
            onClick={() => onChange(withChip(value, chip))}
            className="rounded-pill border border-border-medium px-2.5 py-1 text-ds-xs text-text-secondary hover:border-teal hover:text-teal-dark"
          >
            {chip}
          </button>
        ))}
        <span className={`ml-auto font-numeric text-ds-xs ${length > INSTRUCTION_WARN_AT ? 'text-error' : 'text-text-tertiary'}`} data-testid={`${label}-count`}>
          {length}/{INSTRUCTION_LIMIT}
        </span>
      </div>
    </div>
  );
}

/** The custom AI instructions kept in the user's profile on the backend. */
export function InstructionsCard({ userId }: { userId: string }) {
  const [texts, setTexts] = useState<Record<InstructionId, string>>({ summary: '', quiz: '' });
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      if (savedTimer.current) clearTimeout(savedTimer.current);
    };
  }, []);

  // The profile, once per user: while it cannot be read nothing is offered to save, which
  // would send empty instructions over the user's own.
  const profile = useRead(['profile', userId], getUserProfile);
  useEffect(() => {
    if (!profile.data) return;
    const text = (v: unknown) => (typeof v === 'string' ? cutInstruction(v) : '');
    setTexts({ summary: text(profile.data.customSummaryPrompt), quiz: text(profile.data.customQuizPrompt) });
  }, [profile.data]);

  const store = async (s: string, q: string, failure: string) => {
    setSaving(true);
    setSaveError(null);
    setSaved(false);
    try {
      await updateUserProfile(s, q);
      if (!alive.current) return;
      setSaved(true);
      if (savedTimer.current) clearTimeout(savedTimer.current);
      savedTimer.current = setTimeout(() => setSaved(false), SAVED_NOTICE_MS);
    } catch {
      if (alive.current) setSaveError(failure);
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  return (
    <Card title="AIカスタム指示" testId="settings-instructions">
      {profile.status === 'pending' ? (
        <Spinner size="small" />
      ) : profile.status === 'failed' ? (
        <ReadFailed read={profile} title="AIカスタム指示を読み込めませんでした" />
      ) : (
        <>
          {INSTRUCTIONS.map(({ id, ...instruction }) => (
            <Instruction key={id} {...instruction} value={texts[id]} onChange={(v) => setTexts((t) => ({ ...t, [id]: v }))} />
          ))}
          <div className="flex items-center gap-2">
            <Button size="small" disabled={saving} onClick={() => void store(texts.summary, texts.quiz, '保存に失敗しました')}>
              {saving ? '保存中...' : '保存'}
            </Button>
            <Button
              size="small"
              variant="secondary"
              disabled={saving}
              onClick={() => {
                setTexts({ summary: '', quiz: '' });
                void store('', '', 'リセットに失敗しました');
              }}
            >
              デフォルトに戻す
            </Button>
            {saved && (
              <span role="status" className="text-ds-sm text-success">
                保存しました
              </span>
            )}
            {saveError && (
              <span role="alert" className="text-ds-sm text-error">
                {saveError}
              </span>
            )}
          </div>
        </>
      )}
    </Card>
  );
}
