// Voice input through the on-device recogniser: the microphone is captured in the page
// at 16 kHz mono, every 2 s everything so far is transcribed for the live text, and at
// the stop once more for the result.
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../../../bridge';
import { joinBlocks, LIVE_MIN_SAMPLES, SPEECH_RATE, toSpeechRate } from '../lib/audio';

export type VoiceStatus = 'idle' | 'recording' | 'transcribing';

/** A running capture: its sample rate, and how to end it. */
export interface Capture {
  rate: number;
  stop(): Promise<void>;
}

/** Opens the microphone; every block of samples goes to `onBlock`. */
export type OpenCapture = (onBlock: (samples: Float32Array) => void) => Promise<Capture>;

export const LIVE_INTERVAL_MS = 2000;
const BLOCK_FRAMES = 4096;

/** The web view's microphone, 16 kHz mono with echo cancellation, in blocks of 4,096 frames. */
export const openMicrophone: OpenCapture = async (onBlock) => {
  const stream = await navigator.mediaDevices.getUserMedia({
    audio: { sampleRate: SPEECH_RATE, channelCount: 1, echoCancellation: true },
  });
  let ctx: AudioContext;
  try {
    try {
      ctx = new AudioContext({ sampleRate: SPEECH_RATE });
    } catch {
      ctx = new AudioContext(); // a view that cannot run at 16 kHz: the samples are reduced later
    }
  } catch (e) {
    for (const t of stream.getTracks()) t.stop();
    throw e;
  }
  const source = ctx.createMediaStreamSource(stream);
  const processor = ctx.createScriptProcessor(BLOCK_FRAMES, 1, 1);
  processor.onaudioprocess = (e) => onBlock(new Float32Array(e.inputBuffer.getChannelData(0)));
  source.connect(processor);
  processor.connect(ctx.destination);
  return {
    rate: ctx.sampleRate,
    async stop() {
      for (const t of stream.getTracks()) t.stop();
      processor.onaudioprocess = null;
      source.disconnect();
      processor.disconnect();
      await ctx.close();
    },
  };
};

export interface VoiceCallbacks {
  onStatus(status: VoiceStatus): void;
  onLive(text: string): void;
  onFinish(text: string): void;
}

export class VoiceInput {
  status: VoiceStatus = 'idle';
  private blocks: Float32Array[] = [];
  private capture: Capture | null = null;
  private timer: ReturnType<typeof setInterval> | null = null;
  private passRunning = false;
  private opening = false;

  constructor(
    private readonly callbacks: VoiceCallbacks,
    private readonly open: OpenCapture = openMicrophone,
  ) {}

  private setStatus(s: VoiceStatus) {
    this.status = s;
    this.callbacks.onStatus(s);
  }

  private samples(): number[] {
    return Array.from(toSpeechRate(joinBlocks(this.blocks), this.capture?.rate ?? SPEECH_RATE));
  }

  async start(): Promise<void> {
    if (this.status !== 'idle' || this.opening) return;
    this.blocks = [];
    this.opening = true;
    try {
      await invoke('check_microphone_permission');
      this.capture = await this.open((b) => this.blocks.push(b));
    } catch (e) {
      console.error('Voice input start failed:', e);
      this.capture = null;
      this.setStatus('idle');
      return;
    } finally {
      this.opening = false;
    }
    this.timer = setInterval(() => void this.livePass(), LIVE_INTERVAL_MS);
    this.setStatus('recording');
  }

  private async livePass(): Promise<void> {
    if (this.passRunning || this.status !== 'recording') return;
    const samples = this.samples();
    if (samples.length < LIVE_MIN_SAMPLES) return;
    this.passRunning = true;
    try {
      const text = (await invoke('quick_transcribe', { samples })).trim();
      // A pass that ends after the stop is superseded by the final one.
      if (text !== '' && this.status === 'recording') this.callbacks.onLive(text);
    } catch {
      /* the next pass tries again */
    } finally {
      this.passRunning = false;
    }
  }

  async stop(): Promise<void> {
    if (this.status !== 'recording') return;
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    const capture = this.capture;
    try {
      await capture?.stop();
    } catch {
      /* the capture is gone either way */
    }
    const samples = this.samples();
    this.capture = null;
    this.blocks = [];
    if (samples.length === 0) {
      this.setStatus('idle');
      return;
    }
    this.setStatus('transcribing');
    try {
      const text = (await invoke('quick_transcribe', { samples })).trim();
      if (text !== '') this.callbacks.onFinish(text);
    } catch (e) {
      console.error('quick_transcribe failed:', e);
    }
    this.setStatus('idle');
  }

  /** Ends a capture without transcribing (the screen went away). */
  dispose(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    void this.capture?.stop().catch(() => undefined);
    this.capture = null;
    this.blocks = [];
    this.status = 'idle';
  }
}

/** The screen's voice input; `open` is the capture (the microphone unless a test gives one). */
export function useVoiceInput(onLive: (text: string) => void, onFinish: (text: string) => void, open?: OpenCapture) {
  const [status, setStatus] = useState<VoiceStatus>('idle');
  const handlers = useRef({ onLive, onFinish });
  handlers.current = { onLive, onFinish };
  const voice = useRef<VoiceInput | null>(null);
  if (voice.current === null) {
    voice.current = new VoiceInput(
      { onStatus: setStatus, onLive: (t) => handlers.current.onLive(t), onFinish: (t) => handlers.current.onFinish(t) },
      open,
    );
  }
  useEffect(() => () => voice.current?.dispose(), []);
  const v = voice.current;
  return { status, start: () => v.start(), stop: () => v.stop() };
}
