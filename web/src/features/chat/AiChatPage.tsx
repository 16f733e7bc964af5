// The AI section: a chat with the backend's assistant about the user's sessions.
import { useCallback, useEffect, useRef, useState } from 'react';
import { RotateCcw, Sparkles } from 'lucide-react';
import { Button } from '../../ui';
import { useChatStore } from './chatStore';
import { ChatMessageView } from './components/ChatMessageView';
import { Composer } from './components/Composer';
import { ContextPanel } from './components/ContextPanel';
import { CopyMenu, type CopyMenuState } from './components/CopyMenu';
import { SessionPickerDialog } from './components/SessionPickerDialog';
import { useChatCandidates } from './hooks/useChatCandidates';
import { useVoiceInput, type OpenCapture } from './hooks/useVoiceInput';
import { CHAT_SUGGESTIONS } from './lib/suggestions';

function Typing() {
  return (
    <div className="flex gap-1 px-4 py-3" role="status" aria-label="応答を待っています">
      {[0, 150, 300].map((d) => (
        <span key={d} className="h-2 w-2 animate-bounce rounded-pill bg-text-tertiary" style={{ animationDelay: `${d}ms` }} />
      ))}
    </div>
  );
}

function Welcome({ onAsk, disabled }: { onAsk: (prompt: string) => void; disabled: boolean }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 text-center">
      <span className="flex h-12 w-12 items-center justify-center rounded-pill bg-teal-light text-teal-dark">
        <Sparkles className="h-6 w-6" aria-hidden />
      </span>
      <h2 className="font-display text-2xl font-semibold">何でも聞いてください</h2>
      <p className="text-ds-sm text-text-secondary">会議の内容、TODO、最新ニュースなど</p>
      <div className="mt-2 flex max-w-xl flex-wrap justify-center gap-2">
        {CHAT_SUGGESTIONS.map((s) => (
          <Button key={s.label} variant="secondary" size="small" disabled={disabled} onClick={() => onAsk(s.prompt)}>
            {s.label}
          </Button>
        ))}
      </div>
    </div>
  );
}

const retryFailed = () => void useChatStore.getState().retryFailed();

export function AiChatPage({ openCapture }: { openCapture?: OpenCapture } = {}) {
  const messages = useChatStore((s) => s.messages);
  const sending = useChatStore((s) => s.sending);
  const [input, setInput] = useState('');
  const [picking, setPicking] = useState(false);
  const [menu, setMenu] = useState<CopyMenuState | null>(null);
  const field = useRef<HTMLTextAreaElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const base = useRef('');

  const send = useCallback((text: string) => {
    const { sending: busy, send: start } = useChatStore.getState();
    if (text.trim() === '' || busy) return;
    setInput('');
    void start(text);
  }, []);

  const withBase = (text: string) => (base.current === '' ? text : `${base.current} ${text}`);
  const voice = useVoiceInput(
    (text) => setInput(withBase(text)),
    (text) => {
      const full = withBase(text);
      base.current = '';
      setInput(full);
      send(full);
    },
    openCapture,
  );
  useChatCandidates(input, voice.status === 'recording');

  useEffect(() => {
    void useChatStore.getState().loadRecent();
    field.current?.focus();
  }, []);
  // To the newest message, once a frame: a streamed token must not force a layout of its own.
  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      const el = list.current;
      if (el) el.scrollTop = el.scrollHeight;
    });
    return () => cancelAnimationFrame(frame);
  }, [messages]);

  const onVoice = () => {
    if (voice.status === 'recording') void voice.stop();
    else if (voice.status === 'idle') {
      base.current = input;
      void voice.start();
    }
  };
  const closeMenu = useCallback(() => setMenu(null), []);
  const closePicker = useCallback(() => setPicking(false), []);

  return (
    <div className="flex h-full min-h-0" data-testid="ai-chat">
      <div className="flex min-w-0 flex-1 flex-col">
        <header className="flex items-center justify-between border-b border-border-light px-6 py-3">
          <h1 className="font-display text-xl font-semibold">AI</h1>
          <Button
            variant="ghost"
            size="small"
            title="リセット"
            leadingIcon={<RotateCcw />}
            disabled={messages.length === 0}
            onClick={() => useChatStore.getState().reset()}
          >
            リセット
          </Button>
        </header>
        <div ref={list} className="min-h-0 flex-1 overflow-y-auto px-6 py-5 scrollbar-thin" data-testid="chat-messages">
          {messages.length === 0 ? (
            <Welcome onAsk={send} disabled={sending} />
          ) : (
            // A log read out as messages are added; busy while an answer streams, so the
            // answer is read once it is complete, not token by token.
            <div className="mx-auto flex max-w-3xl flex-col gap-4" role="log" aria-label="会話" aria-busy={sending}>
              {messages.map((m, i) => (
                <ChatMessageView
                  key={i}
                  message={m}
                  streaming={sending && i === messages.length - 1}
                  onMenu={setMenu}
                  onRetry={!sending && i === messages.length - 1 ? retryFailed : undefined}
                />
              ))}
              {sending && <Typing />}
            </div>
          )}
        </div>
        <Composer ref={field} value={input} onChange={setInput} onSend={() => send(input)} sending={sending} voice={voice.status} onVoice={onVoice} />
      </div>
      <ContextPanel onPick={() => setPicking(true)} onSuggestion={send} />
      {picking && <SessionPickerDialog onClose={closePicker} />}
      {menu && <CopyMenu menu={menu} onClose={closeMenu} />}
    </div>
  );
}
