import { useEffect, useRef, useState } from 'react';
import { useRecordingStore } from '../../../stores/recordingStore';

/** What has been recognised so far in the running recording (translations for 翻訳). */
export function LiveTranscript() {
  const text = useRecordingStore((s) => s.liveTranscript);
  const chunks = useRecordingStore((s) => s.translationChunks);
  const pending = useRecordingStore((s) => s.pendingOriginal);
  const translating = useRecordingStore((s) => s.translationLanguage !== null);
  // A scroller only while the pointer or the focus is on the box: the engine repaints a
  // scroller's whole content at every change of the page (a long recording's text), and
  // once stopping its scrollbar layer would show through the save dialog over the card.
  const stopping = useRecordingStore((s) => s.status === 'stopping');
  const [browsing, setBrowsing] = useState(false);
  // Follows the newest text inside the card only; the heading stays and the page does not move.
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const b = box.current;
    if (b) b.scrollTop = b.scrollHeight;
  }, [text, chunks, pending]);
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
        className={`flex max-h-44 flex-col gap-2 rounded-ds-sm ${browsing && !stopping ? 'overflow-y-auto scrollbar-thin' : 'overflow-hidden'}`}
      >
        {empty && <p className="text-text-tertiary">音声を待っています…</p>}
        {!translating && text !== '' && <p className="whitespace-pre-wrap break-words text-text-primary">{text}</p>}
        {translating &&
          chunks.map((c, i) => (
            <div key={i} className="flex flex-col">
              <span className="text-text-secondary">{c.original}</span>
              <span className="text-text-primary">{c.translated}</span>
            </div>
          ))}
        {translating && pending !== '' && <p className="text-text-tertiary">{pending}</p>}
      </div>
    </section>
  );
}
