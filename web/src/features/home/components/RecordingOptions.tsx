import { BookOpen, Languages, Users, type LucideIcon } from 'lucide-react';
import type { TranslationModelInfo } from '../../../bridge';
import { MODE_CHOICES, TRANSLATION_LANGUAGES, type HomeMode } from '../lib/choices';

const MODE_ICONS: Record<HomeMode, LucideIcon> = { lecture: BookOpen, meeting: Users, translate: Languages };

export interface RecordingOptionsProps {
  mode: HomeMode;
  onMode: (m: HomeMode) => void;
  language: string;
  onLanguage: (l: string) => void;
  models: TranslationModelInfo[];
  captureSystem: boolean;
  onCaptureSystem: (v: boolean) => void;
}

/** The choices before a recording: mode, translation language (for 翻訳), system audio. */
export function RecordingOptions({ mode, onMode, language, onLanguage, models, captureSystem, onCaptureSystem }: RecordingOptionsProps) {
  const chosen = models.find((m) => m.language === language);
  return (
    <div className="flex w-full max-w-xl flex-col gap-4">
      <div role="radiogroup" aria-label="録音モード" className="grid grid-cols-3 gap-2">
        {MODE_CHOICES.map((m) => {
          const Icon = MODE_ICONS[m.key];
          const on = m.key === mode;
          return (
            <button
              key={m.key}
              type="button"
              role="radio"
              aria-checked={on}
              onClick={() => onMode(m.key)}
              className={`flex flex-col items-start gap-1 rounded-card border px-4 py-3 text-left transition-colors focus-visible:shadow-[var(--focus-ring)] focus-visible:outline-none ${
                on ? 'border-teal bg-teal-light text-text-primary' : 'border-border-medium bg-bg-card text-text-secondary hover:bg-bg-secondary'
              }`}
            >
              <span className="flex items-center gap-2 font-semibold text-text-primary">
                <Icon className={`h-4 w-4 ${on ? 'text-teal-dark' : ''}`} aria-hidden />
                {m.label}
              </span>
              <span className="text-ds-xs">{m.description}</span>
            </button>
          );
        })}
      </div>
      {mode === 'translate' && (
        <div className="flex flex-col gap-2">
          <div role="radiogroup" aria-label="翻訳言語" className="flex flex-wrap gap-2">
            {TRANSLATION_LANGUAGES.map((l) => {
              const ready = models.find((m) => m.language === l.key)?.isReady ?? false;
              return (
                <button
                  key={l.key}
                  type="button"
                  role="radio"
                  aria-checked={l.key === language}
                  onClick={() => onLanguage(l.key)}
                  className={`flex items-center gap-2 rounded-pill border px-3 py-1.5 text-ds-sm ${
                    l.key === language ? 'border-teal bg-teal-light' : 'border-border-medium bg-bg-card'
                  }`}
                >
                  <span className={`h-2 w-2 rounded-full ${ready ? 'bg-success' : 'bg-text-tertiary'}`} aria-hidden />
                  <span className="font-numeric text-ds-xs font-semibold">{l.short}</span>
                  {l.label}
                </button>
              );
            })}
          </div>
          {chosen && !chosen.isReady && (
            <p className="text-ds-sm text-amber-700">モデル未インストール。設定画面からダウンロードしてください。</p>
          )}
        </div>
      )}
      <label className="flex cursor-pointer items-center gap-3 self-center text-ds-sm text-text-secondary">
        <input
          type="checkbox"
          role="switch"
          className="peer sr-only"
          checked={captureSystem}
          onChange={(e) => onCaptureSystem(e.target.checked)}
        />
        <span
          aria-hidden
          className={`relative h-5 w-9 rounded-full transition-colors peer-focus-visible:shadow-[var(--focus-ring)] ${captureSystem ? 'bg-teal' : 'bg-border-medium'}`}
        >
          <span className={`absolute top-0.5 h-4 w-4 rounded-full bg-white shadow transition-transform ${captureSystem ? 'translate-x-4' : 'translate-x-0.5'}`} />
        </span>
        {captureSystem ? 'システム音声 ON' : 'システム音声'}
      </label>
    </div>
  );
}
