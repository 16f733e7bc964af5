import { forwardRef, useLayoutEffect, useRef, type KeyboardEvent } from 'react';
import { ArrowUp, Loader2, Mic, Square } from 'lucide-react';
import type { VoiceStatus } from '../hooks/useVoiceInput';

const MIN_HEIGHT = 48;
const MAX_HEIGHT = 160;

interface Props {
  value: string;
  onChange: (v: string) => void;
  onSend: () => void;
  sending: boolean;
  voice: VoiceStatus;
  onVoice: () => void;
}

export const Composer = forwardRef<HTMLTextAreaElement, Props>(function Composer({ value, onChange, onSend, sending, voice, onVoice }, outer) {
  const inner = useRef<HTMLTextAreaElement | null>(null);
  const recording = voice === 'recording';
  // The field grows with its text from 48 to 160 pixels.
  useLayoutEffect(() => {
    const el = inner.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(MAX_HEIGHT, Math.max(MIN_HEIGHT, el.scrollHeight))}px`;
  }, [value]);
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    // Enter that confirms an input-method conversion is not a send.
    if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      if (!recording) onSend(); // while recording the microphone button sends
    }
  };
  return (
    <div className="border-t border-border-light bg-bg-primary px-6 pb-4 pt-3">
      <div className="flex items-end gap-2 rounded-ds-xl border border-border-medium bg-bg-card p-2 shadow-ds-xs focus-within:border-teal">
        <textarea
          ref={(el) => {
            inner.current = el;
            if (typeof outer === 'function') outer(el);
            else if (outer) outer.current = el;
          }}
          aria-label="質問"
          rows={1}
          value={value}
          readOnly={recording}
          placeholder={recording ? '話してください...' : '質問する'}
          onChange={(e) => onChange(e.target.value)}
          onKeyDown={onKeyDown}
          // The box around it shows the focus.
          style={{ minHeight: MIN_HEIGHT, maxHeight: MAX_HEIGHT, boxShadow: 'none' }}
          className="flex-1 resize-none bg-transparent px-2 py-3 text-ds-base leading-6 outline-none placeholder:text-text-tertiary"
        />
        <button
          type="button"
          title={recording ? '停止して送信' : '音声入力'}
          aria-label={recording ? '停止して送信' : '音声入力'}
          onClick={onVoice}
          disabled={sending || voice === 'transcribing'}
          className={`flex h-10 w-10 flex-none items-center justify-center rounded-pill transition-colors disabled:cursor-not-allowed disabled:opacity-50 ${
            recording ? 'bg-error text-white' : 'text-text-secondary hover:bg-text-primary/5'
          }`}
        >
          {voice === 'transcribing' ? <Loader2 className="h-4 w-4 animate-spin" /> : recording ? <Square className="h-4 w-4" /> : <Mic className="h-4 w-4" />}
        </button>
        <button
          type="button"
          title="送信"
          aria-label="送信"
          onClick={onSend}
          disabled={sending || recording || value.trim() === ''}
          className="flex h-10 w-10 flex-none items-center justify-center rounded-pill bg-teal text-white transition-colors hover:bg-teal-dark disabled:cursor-not-allowed disabled:opacity-40"
        >
          <ArrowUp className="h-4 w-4" />
        </button>
      </div>
      <p className="mt-1.5 px-2 text-ds-xs text-text-tertiary">Enter で送信 · Shift+Enter で改行</p>
    </div>
  );
});
