// A YouTube video's captions as a new session: check the URL, choose title, caption
// language, session type and image, import.
import { useRef, useState } from 'react';
import { ImageIcon, Search } from 'lucide-react';
import { checkYouTube, type YouTubeCheck } from '../../../api/imports';
import { shownFailure } from '../../../api/errors';
import { Button, ErrorBanner, HiddenFileInput, Select, Spinner } from '../../../ui';
import { importVideo, type SessionType } from '../importers';
import { useImportSteps } from '../hooks/useImportSteps';
import {
  YOUTUBE_TEXTS,
  captionLabel,
  captionLanguages,
  checkError,
  formatDuration,
  importErrorText,
  preferredLanguage,
  thumbnailOf,
  type CaptionLanguage,
} from '../lib/youtube';
import { Field, INPUT_CLASS, ImportProgress, SessionTypeField } from './parts';

const STEP_DELAYS = [2_500, 5_500] as const;
const STEP_LABELS = ['字幕を取得中...', '字幕を解析中...', 'セッションを作成中...'] as const;

export function YouTubeTab() {
  const [url, setUrl] = useState('');
  const [checking, setChecking] = useState(false);
  const [importing, setImporting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<YouTubeCheck | null>(null);
  const [langs, setLangs] = useState<CaptionLanguage[]>([]);
  const [language, setLanguage] = useState<string | null>(null);
  const [title, setTitle] = useState('');
  const [mode, setMode] = useState<SessionType>('lecture');
  const [useThumbnail, setUseThumbnail] = useState(true);
  const [customImage, setCustomImage] = useState<File | null>(null);
  const imageInput = useRef<HTMLInputElement>(null);
  const steps = useImportSteps(STEP_DELAYS);

  const check = async () => {
    if (checking || importing) return;
    const trimmed = url.trim();
    if (!trimmed) {
      setError(YOUTUBE_TEXTS.blankUrl);
      return;
    }
    setError(null);
    setResult(null);
    setChecking(true);
    try {
      const reply = await checkYouTube(trimmed);
      const refusal = checkError(reply);
      if (refusal) {
        setError(refusal);
        return;
      }
      const offered = captionLanguages(reply);
      setResult(reply);
      setLangs(offered);
      setTitle(reply.title ?? '');
      setLanguage(preferredLanguage(offered));
      setUseThumbnail(true);
      setCustomImage(null);
    } catch (e) {
      setError(shownFailure('[YouTubeTab] check failed:', e, '動画を確認できませんでした'));
    } finally {
      setChecking(false);
    }
  };

  const runImport = async () => {
    if (importing || !url.trim() || !result) return;
    setError(null);
    setImporting(true);
    steps.start();
    try {
      await importVideo(
        { url, mode, title, language, langs },
        { file: customImage, thumbnailUrl: useThumbnail ? (result.thumbnailUrl ?? null) : null },
      );
    } catch (e) {
      setError(importErrorText(e));
    } finally {
      steps.stop();
      setImporting(false);
    }
  };

  const thumbnail = result ? thumbnailOf(result) : null;

  if (steps.step !== null) {
    return (
      <ImportProgress labels={STEP_LABELS} step={steps.step}>
        {thumbnail && <img src={thumbnail} alt="" className="h-24 rounded-ds-md object-cover" />}
      </ImportProgress>
    );
  }

  return (
    <div className="flex flex-col gap-5">
      {error && <ErrorBanner message={error} onClose={() => setError(null)} />}
      <Field label="YouTube URL" htmlFor="import-youtube-url">
        <div className="flex gap-2">
          <input
            id="import-youtube-url"
            type="url"
            className={INPUT_CLASS}
            placeholder="https://www.youtube.com/watch?v=..."
            value={url}
            onChange={(e) => setUrl(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !checking) {
                e.preventDefault();
                void check();
              }
            }}
          />
          <Button variant="secondary" leadingIcon={<Search />} disabled={checking || importing || !url.trim()} onClick={() => void check()}>
            確認
          </Button>
        </div>
      </Field>

      {checking && <Spinner size="small" label={YOUTUBE_TEXTS.checking} />}

      {result && (
        <>
          <div data-testid="youtube-result" className="flex gap-4 rounded-card border border-border-light bg-bg-card p-4 shadow-ds-xs">
            {thumbnail && <img src={thumbnail} alt="" className="h-24 w-40 flex-none rounded-ds-md object-cover" />}
            <div className="flex min-w-0 flex-col gap-1">
              <p className="truncate font-semibold">{result.title}</p>
              {typeof result.durationSec === 'number' && <p className="text-ds-sm text-text-secondary">{formatDuration(result.durationSec)}</p>}
              {langs.length > 0 && <p className="text-ds-sm text-teal-dark">{langs.length}言語の字幕が利用可能</p>}
            </div>
          </div>

          <Field label="セッションタイトル" htmlFor="import-youtube-title">
            <input id="import-youtube-title" className={INPUT_CLASS} value={title} onChange={(e) => setTitle(e.target.value)} />
          </Field>

          <Field label="字幕言語" htmlFor="import-youtube-language">
            {langs.length > 0 ? (
              <Select id="import-youtube-language" className="px-3 py-2 text-ds-base focus:border-teal focus:outline-none" value={language ?? ''} onChange={(e) => setLanguage(e.target.value)}>
                {langs.map((l) => (
                  <option key={`${l.language}-${l.isAuto}`} value={l.language}>
                    {captionLabel(l)}
                  </option>
                ))}
              </Select>
            ) : (
              <p className="text-ds-sm text-text-secondary">{YOUTUBE_TEXTS.noCaptions}</p>
            )}
          </Field>

          <SessionTypeField value={mode} onChange={setMode} />

          <div className="flex flex-col gap-2">
            <span className="text-ds-sm font-medium text-text-primary">画像</span>
            {thumbnail && (
              <label className="flex items-center gap-2 text-ds-sm">
                <input
                  type="checkbox"
                  className="h-4 w-4 accent-teal"
                  checked={useThumbnail}
                  onChange={(e) => {
                    setUseThumbnail(e.target.checked);
                    if (e.target.checked) setCustomImage(null);
                  }}
                />
                サムネイルを画像として保存
              </label>
            )}
            <div className="flex items-center gap-3">
              <Button variant="secondary" size="small" leadingIcon={<ImageIcon />} onClick={() => imageInput.current?.click()}>
                カスタム画像を選択
              </Button>
              {customImage && <span className="truncate text-ds-sm text-text-secondary">{customImage.name}</span>}
            </div>
            <HiddenFileInput
              ref={imageInput}
              accept="image/*"
              testId="youtube-image-input"
              onFiles={([f]) => {
                if (!f) return;
                setCustomImage(f);
                setUseThumbnail(false);
              }}
            />
          </div>

          <Button variant="primary" disabled={importing} onClick={() => void runImport()}>
            インポートを実行
          </Button>
        </>
      )}
    </div>
  );
}
