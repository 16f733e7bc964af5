import { memo, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { TranslationChunk } from '../../../bridge/events';
import { useRecordingStore } from '../../../stores/recordingStore';
import { BlockText } from '../../../ui';

/** The card holds the newest blocks of a long text, many boxes full; the whole is the session's. */
export const LIVE_BLOCKS = 24;
/** Within this many pixels of the end, the box counts as at the end and follows new text. */
const AT_END_PX = 8;

/** What has been recognised so far in the running recording (translations for 翻訳). */
export function LiveTranscript() {
  const text = useRecordingStore((s) => s.liveTranscript);
  const appended = useRecordingStore((s) => s.liveTranscriptAppended);
  const chunks = useRecordingStore((s) => s.translationChunks);
  const pending = useRecordingStore((s) => s.pendingOriginal);
  const translating = useRecordingStore((s) => s.translationLanguage !== null);
  // A scroller only while the pointer or the focus is on the box: the engine repaints a
  // scroller's whole content at every change of the page (a long recording's text), and
  // once stopping its scrollbar layer would show through the save dialog over the card.
  const stopping = useRecordingStore((s) => s.status === 'stopping');
  const [browsing, setBrowsing] = useState(false);
  const scrolls = browsing && !stopping;
  const box = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  // Follows the newest text inside the card only (the heading stays and the page does not
  // move), and only while the user is at the end: reading back is not undone by new text.
  const atEnd = useRef(true);
  const follow = () => {
    const b = box.current;
    if (b && atEnd.current) b.scrollTop = b.scrollHeight;
  };
  const onScroll = () => {
    const b = box.current;
    if (b && scrolls) atEnd.current = b.scrollHeight - b.scrollTop - b.clientHeight <= AT_END_PX;
  };
  // Out of the user's hands the box shows the newest text again.
  useLayoutEffect(() => {
    if (!scrolls) atEnd.current = true;
    follow();
  }, [scrolls]);
  useLayoutEffect(follow, [text, chunks, pending]);
  // Blocks laid out once they come into view take their real height: still at the end.
  useEffect(() => {
    const c = content.current;
    if (!c || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(follow);
    observer.observe(c);
    return () => observer.disconnect();
  }, []);
  const empty = translating ? chunks.length === 0 && pending === '' : text === '';
  return (
    <section
      aria-label="ライブ文字起こし"
      data-testid="live-transcript"
      className="flex w-full max-w-xl flex-col gap-2 rounded-card border border-border-light bg-bg-card p-4 text-ds-base shadow-ds-xs"
    >
      <h2 className="text-ds-xs font-semibold text-text-tertiary">ライブ文字起こし</h2>
      {/* A log: screen readers read out what is added to it. */}
      <div
        ref={box}
        role="log"
        tabIndex={0}
        onPointerEnter={() => setBrowsing(true)}
        onPointerLeave={() => setBrowsing(box.current?.contains(document.activeElement) ?? false)}
        onFocus={() => setBrowsing(true)}
        onBlur={() => setBrowsing(box.current?.matches(':hover') ?? false)}
        onScroll={onScroll}
        className={`max-h-44 rounded-ds-sm ${scrolls ? 'overflow-y-auto scrollbar-thin' : 'overflow-hidden'}`}
      >
        <div ref={content} className="flex flex-col gap-2">
          {empty && <p className="text-text-tertiary">音声を待っています…</p>}
          {!translating && text !== '' && <BlockText text={text} appended={appended} newest={LIVE_BLOCKS} blockClassName="text-text-primary" fromEnd />}
          {translating && chunks.length > 0 && <div className="space-y-2">{chunks.map((c, i) => <Chunk key={i} chunk={c} />)}</div>}
          {translating && pending !== '' && <p className="text-text-tertiary">{pending}</p>}
        </div>
      </div>
    </section>
  );
}

const Chunk = memo(function Chunk({ chunk }: { chunk: TranslationChunk }) {
  return (
    <div className="flex flex-col">
      <span className="text-text-secondary">{chunk.original}</span>
      <span className="text-text-primary">{chunk.translated}</span>
    </div>
  );
});
