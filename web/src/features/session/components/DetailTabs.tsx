import { useLayoutEffect, useRef, useState } from 'react';
import { useSpring } from '../hooks/useSpring';

export type DetailTab = 'summary' | 'transcript' | 'memo' | 'quiz';

export const DETAIL_TABS: { id: DetailTab; label: string }[] = [
  { id: 'summary', label: '要約' },
  { id: 'transcript', label: '文字起こし' },
  { id: 'memo', label: 'メモ' },
  { id: 'quiz', label: 'テスト' },
];

const SPRING = { stiffness: 420, damping: 34 };

/** The tab bar; the active tab's highlight slides between tabs with a spring. */
export function DetailTabs({ active, onSelect }: { active: DetailTab; onSelect: (t: DetailTab) => void }) {
  const refs = useRef(new Map<DetailTab, HTMLButtonElement>());
  // The first position is taken as it is; moves after it spring.
  const [box, setBox] = useState({ left: 0, width: 0, moved: false });
  useLayoutEffect(() => {
    const el = refs.current.get(active);
    if (el) setBox((b) => ({ left: el.offsetLeft, width: el.offsetWidth, moved: b.width > 0 }));
  }, [active]);
  const left = useSpring(box.left, SPRING, box.moved);
  const width = useSpring(box.width, SPRING, box.moved);
  return (
    <div role="tablist" aria-label="セッションの内容" className="relative flex gap-1 rounded-btn bg-bg-secondary p-1">
      <span aria-hidden className="absolute bottom-1 top-1 rounded-ds-sm bg-bg-card shadow-ds-xs" style={{ left, width }} />
      {DETAIL_TABS.map((t) => (
        <button
          key={t.id}
          ref={(el) => {
            if (el) refs.current.set(t.id, el);
            else refs.current.delete(t.id);
          }}
          type="button"
          role="tab"
          id={`detail-tab-${t.id}`}
          aria-selected={t.id === active}
          aria-controls="detail-tabpanel"
          className={`relative z-10 rounded-ds-sm px-4 py-1.5 text-ds-sm font-medium ${t.id === active ? 'text-text-primary' : 'text-text-secondary hover:text-text-primary'}`}
          onClick={() => onSelect(t.id)}
        >
          {t.label}
        </button>
      ))}
    </div>
  );
}
