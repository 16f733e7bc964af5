import { memo, type MouseEvent } from 'react';
import { Globe } from 'lucide-react';
import type { ChatMessage } from '../chatStore';
import { AnswerBlocks } from './AnswerBlocks';
import type { CopyMenuState } from './CopyMenu';
import { SessionChip } from './SessionChip';
import { RetryButton } from '../../../ui/ReadFailure';

interface Props {
  message: ChatMessage;
  /** The answer still streaming in: shown as plain text. */
  streaming: boolean;
  onMenu: (menu: CopyMenuState) => void;
  /** Given for the last message: a failed answer offers to ask again. */
  onRetry?: () => void;
}

export const ChatMessageView = memo(function ChatMessageView({ message, streaming, onMenu, onRetry }: Props) {
  const openMenu = (e: MouseEvent) => {
    e.preventDefault();
    const selection = window.getSelection()?.toString() ?? '';
    onMenu({ x: e.clientX, y: e.clientY, selection, content: message.content });
  };
  if (message.role === 'user') {
    return (
      <div className="flex justify-end" data-role="user">
        <div onContextMenu={openMenu} className="max-w-[80%] whitespace-pre-wrap rounded-ds-xl rounded-br-ds-xs bg-teal px-4 py-2.5 text-ds-base text-white">
          {message.content}
        </div>
      </div>
    );
  }
  // An answer that has not begun: the typing indicator stands for it.
  if (streaming && message.content === '') return null;
  const refs = message.sessionRefs ?? [];
  return (
    <div className="flex justify-start" data-role="assistant">
      <div onContextMenu={openMenu} className="flex max-w-[85%] flex-col gap-2 rounded-ds-xl rounded-bl-ds-xs border border-border-light bg-bg-card px-4 py-3 text-ds-base shadow-ds-xs">
        {(refs.length > 0 || message.usedSearch) && (
          <div className="flex flex-wrap items-center gap-1.5">
            {refs.map((id) => (
              <SessionChip key={id} id={id} />
            ))}
            {message.usedSearch && (
              <span className="inline-flex items-center gap-1 rounded-pill bg-[var(--brand-amber-soft)] px-2 py-0.5 text-ds-xs text-[var(--brand-amber)]">
                <Globe className="h-3 w-3" aria-hidden />
                公開情報を確認して回答
              </span>
            )}
          </div>
        )}
        {message.failedQuestion !== undefined ? (
          <div role="alert" className="flex items-start gap-3 text-error">
            <p className="min-w-0 flex-1 whitespace-pre-wrap break-words">{message.content}</p>
            {onRetry && <RetryButton onRetry={onRetry} />}
          </div>
        ) : streaming ? (
          <StreamingText text={message.content} />
        ) : (
          <AnswerBlocks text={message.content} />
        )}
      </div>
    </div>
  );
});

/**
 * The answer while it streams, as plain text with one block per line: a token changes
 * only the last line, so only that line is laid out again (one text node of the whole
 * answer would be shaped anew on every frame).
 */
function StreamingText({ text }: { text: string }) {
  return (
    <div className="whitespace-pre-wrap" data-streaming>
      {text.split('\n').map((line, i) => (
        <div key={i}>{line === '' ? <br /> : line}</div>
      ))}
    </div>
  );
}
