import { useEffect, useRef, useState } from 'react';
import { Pause, Play, RotateCcw, RotateCw } from 'lucide-react';
import { ReadFailed, SpinnerIcon } from '../../../ui';
import { getAudioUrl } from '../../../api/operations';
import { useRead } from '../../../api/query';
import { listen } from '../../../bridge';
import { usePlaybackStore } from '../stores/playbackStore';
import { playerClock } from '../lib/format';

export const PLAYBACK_RATES = [1, 1.25, 1.5, 2] as const;
const SKIP_MS = 15_000;

/** The line under the player: whether there is a recording, and while asked to play, whether it sounds yet. */
function statusText(src: string | null, phase: 'paused' | 'loading' | 'playing' | 'failed'): string {
  if (!src) return '音声未アップロード';
  if (phase === 'loading') return '音声を読み込み中...';
  if (phase === 'failed') return '音声を再生できませんでした';
  return '音声準備完了';
}

/** The session's recording from its signed URL, with the jumps the tabs ask for. */
export function SessionAudioPlayer({ sessionId, durationSec }: { sessionId: string; durationSec: number | null | undefined }) {
  const audio = useRef<HTMLAudioElement>(null);
  // "loading": asked to play, no sound yet (the media is still being fetched or decoded).
  const [phase, setPhase] = useState<'paused' | 'loading' | 'playing' | 'failed'>('paused');
  const playing = phase === 'loading' || phase === 'playing';
  const [rate, setRate] = useState<number>(1);
  // The recording's own length once its metadata is read (after the first play), the
  // session's until then (it may learn it after the player shows, at the stop).
  const [mediaMs, setMediaMs] = useState(0);
  const durationMs = mediaMs > 0 ? mediaMs : typeof durationSec === 'number' && durationSec > 0 ? durationSec * 1000 : 0;
  const [positionMs, setPositionMs] = useState(0);
  const pendingJump = usePlaybackStore((s) => s.pendingJump);
  const handledJump = useRef<string | null>(null);
  // Bumped when the session's recording finished uploading: its URL is read again.
  const [uploads, setUploads] = useState(0);

  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    listen('audio-upload-complete', (e) => e.payload?.sessionId === sessionId && setUploads((n) => n + 1)).then(
      (u) => (gone ? u() : (unlisten = u)),
      () => undefined,
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [sessionId]);

  // The recording's URL (none: not uploaded); a failed read is told under the player.
  const url = useRead(['sessions', sessionId, 'audio', uploads], () => getAudioUrl(sessionId), {
    enabled: Boolean(sessionId) && sessionId !== 'undefined',
  });
  const src = url.data?.audioUrl ?? null;

  // A detached element keeps its media pipeline (decoder, sound-server stream and
  // their threads) until a garbage collection happens to run: let go of it at once.
  useEffect(() => {
    const el = audio.current;
    setPhase('paused');
    setMediaMs(0);
    if (!el || !src) return;
    return () => {
      el.pause();
      el.removeAttribute('src');
      el.load();
    };
  }, [src]);

  useEffect(() => {
    usePlaybackStore.getState().reportPlaybackTime(positionMs);
  }, [positionMs]);

  useEffect(() => {
    if (audio.current) audio.current.playbackRate = rate;
  }, [rate, src]);

  const seek = (ms: number) => {
    const to = Math.max(0, durationMs > 0 ? Math.min(ms, durationMs) : ms);
    if (audio.current && src) audio.current.currentTime = to / 1000;
    setPositionMs(to);
  };

  const play = () => {
    const el = audio.current;
    if (!el || !src) return;
    const p = el.play() as Promise<void> | undefined;
    p?.catch((e) => console.warn('[SessionAudioPlayer] play failed:', e));
  };

  useEffect(() => {
    if (!pendingJump || handledJump.current === pendingJump.requestId) return;
    handledJump.current = pendingJump.requestId;
    const to = Math.max(0, pendingJump.targetTimeMs);
    if (audio.current && src) audio.current.currentTime = to / 1000;
    setPositionMs(to);
    if (src && audio.current?.paused) play();
    usePlaybackStore.getState().consumeJump(pendingJump.requestId);
  }, [pendingJump, src]);

  const disabled = !src;
  const fill = durationMs > 0 ? Math.min(100, (positionMs / durationMs) * 100) : 0;

  return (
    <div className="flex flex-col gap-2 rounded-card border border-border-light bg-bg-secondary px-4 py-3" data-testid="audio-player">
      {src && (
        <audio
          key={src}
          ref={audio}
          src={src}
          // Nothing is fetched before the first play: a media pipeline readied early opens
          // its sound-server stream then, and the engine's sink starts the first sound as
          // far into that stream as the time since (silence from play for as long as the
          // page was open). The duration meanwhile is the session's.
          preload="none"
          onLoadedMetadata={(e) => {
            const d = e.currentTarget.duration;
            if (Number.isFinite(d) && d > 0) setMediaMs(d * 1000);
          }}
          onTimeUpdate={(e) => setPositionMs(e.currentTarget.currentTime * 1000)}
          onPlay={() => setPhase('loading')}
          onPlaying={() => setPhase('playing')}
          onWaiting={(e) => !e.currentTarget.paused && setPhase('loading')}
          onPause={() => setPhase('paused')}
          onEnded={() => setPhase('paused')}
          onError={() => setPhase('failed')}
        />
      )}
      <div className="flex items-center gap-2">
        <button
          type="button"
          aria-label={playing ? '一時停止' : '再生'}
          aria-busy={phase === 'loading' || undefined}
          title={playing ? '一時停止' : '再生'}
          disabled={disabled}
          className="flex h-9 w-9 items-center justify-center rounded-full bg-teal text-white disabled:opacity-40"
          onClick={() => (playing ? audio.current?.pause() : play())}
        >
          {phase === 'loading' ? <SpinnerIcon className="h-4 w-4" /> : playing ? <Pause className="h-4 w-4" aria-hidden /> : <Play className="h-4 w-4" aria-hidden />}
        </button>
        <button type="button" aria-label="15秒戻る" title="15秒戻る" disabled={disabled} className="rounded-ds-sm p-1.5 text-text-secondary hover:text-text-primary disabled:opacity-40" onClick={() => seek(positionMs - SKIP_MS)}>
          <RotateCcw className="h-4 w-4" aria-hidden />
        </button>
        <button type="button" aria-label="15秒進む" title="15秒進む" disabled={disabled} className="rounded-ds-sm p-1.5 text-text-secondary hover:text-text-primary disabled:opacity-40" onClick={() => seek(positionMs + SKIP_MS)}>
          <RotateCw className="h-4 w-4" aria-hidden />
        </button>
        <span className="font-numeric text-ds-xs text-text-secondary" data-testid="player-time">
          {playerClock(positionMs)} / {playerClock(durationMs)}
        </span>
        <div className="relative mx-2 h-5 min-w-0 flex-1">
          <div className="absolute inset-x-0 top-1/2 h-1 -translate-y-1/2 rounded-pill bg-border-medium" aria-hidden>
            <div className="h-full rounded-pill bg-teal" style={{ width: `${fill}%` }} />
          </div>
          <input
            type="range"
            aria-label="再生位置"
            min={0}
            max={Math.max(0, Math.round(durationMs))}
            step={100}
            value={Math.min(Math.round(positionMs), Math.max(0, Math.round(durationMs)))}
            disabled={disabled}
            className="absolute inset-0 w-full cursor-pointer opacity-0 disabled:cursor-default"
            onChange={(e) => seek(Number(e.target.value))}
          />
        </div>
        <button
          type="button"
          aria-label={`再生速度 ${rate}x`}
          title="再生速度"
          className="min-w-12 rounded-ds-sm border border-border-medium px-2 py-0.5 font-numeric text-ds-xs"
          onClick={() => setRate((r) => PLAYBACK_RATES[(PLAYBACK_RATES.indexOf(r as (typeof PLAYBACK_RATES)[number]) + 1) % PLAYBACK_RATES.length])}
        >
          {rate}x
        </button>
      </div>
      {url.status === 'failed' ? (
        <ReadFailed read={url} title="音声を読み込めませんでした" />
      ) : (
        <p className="text-ds-xs text-text-tertiary" data-testid="player-status">{statusText(src, phase)}</p>
      )}
    </div>
  );
}
