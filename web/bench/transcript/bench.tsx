// The transcript tab's turn list against a plain list of the same rows, in one page:
// the runner (run.mjs) mounts one or the other with 10,000 turns, scrolls it from top
// to bottom, and reads the timings and long tasks this page records. Also the tab
// showing a 45-minute session's stored text (300,000 characters), against the same text
// in one paragraph.
import type { ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import '../../src/styles/index.css';
import { DetailTabs } from '../../src/features/session/components/DetailTabs';
import { TranscriptPane } from '../../src/features/session/components/TranscriptPane';
import { TurnList, TurnRow } from '../../src/features/session/components/TurnList';
import type { Turn } from '../../src/features/session/lib/transcript';
import { nextPaint } from '../paint';

const SPEAKERS = ['佐藤', '田中', '鈴木', null];
const PHRASES = ['予算の配分について確認します。', '採用は来月から始めたいと思います。', 'その件は次回までに資料をまとめておきます。', '広告費は前年並みで問題ないでしょうか。'];

function makeTurns(n: number): Turn[] {
  return Array.from({ length: n }, (_, i) => ({
    key: `t${i}`,
    speakerLabel: SPEAKERS[i % SPEAKERS.length],
    startMs: i * 4000,
    endMs: i % 3 === 0 ? null : i * 4000 + 3500,
    // Lengths vary so that rows wrap to one, two or three lines.
    text: Array.from({ length: 1 + (i % 5) }, (_, k) => PHRASES[(i + k) % PHRASES.length]).join(''),
  }));
}

/** The reference: every row drawn at once, the same row component. */
function PlainTurns({ turns }: { turns: Turn[] }) {
  return (
    <div className="min-h-0 flex-1 overflow-y-auto" data-testid="turn-scroller">
      {turns.map((t) => <TurnRow key={t.key} turn={t} current={false} />)}
    </div>
  );
}

/** About 6,700 characters a minute for 45 minutes, in sentences with a line break now and then. */
function longText(characters: number): string {
  let text = '';
  for (let i = 0; text.length < characters; i++) text += PHRASES[i % PHRASES.length] + (i % 23 === 22 ? '\n' : '');
  return text.slice(0, characters);
}

/** The tab's panel around a pane, as the detail has it (it scrolls, not the page). */
function Panel({ children }: { children: ReactNode }) {
  return <div className="flex min-h-0 flex-1 flex-col overflow-y-auto" data-testid="turn-scroller">{children}</div>;
}

const longTasks: number[] = [];
new PerformanceObserver((list) => list.getEntries().forEach((e) => longTasks.push(e.duration))).observe({ type: 'longtask', buffered: true });

let root: Root | null = null;
const turns = makeTurns(10_000);

const bench = {
  count: turns.length,
  /** Mounts one of the two; resolves with the time to the first painted rows, to all rows counted, and the long tasks meanwhile. */
  async mount(kind: 'list' | 'plain' | 'text' | 'paragraph', characters = 300_000): Promise<{ ms: number; readyMs: number; longTasks: number[] }> {
    root?.unmount();
    const text = kind === 'text' || kind === 'paragraph' ? longText(characters) : '';
    await nextPaint();
    longTasks.length = 0;
    const t0 = performance.now();
    root = createRoot(document.getElementById('root')!);
    root.render(
      kind === 'list' ? <TurnList turns={turns} positionMs={0} />
      : kind === 'plain' ? <PlainTurns turns={turns} />
      : kind === 'text' ? <Panel><TranscriptPane turns={[]} transcriptText={text} sessionId="s-long" mode="lecture" positionMs={0} onRegenerated={() => undefined} /></Panel>
      : <Panel><p className="whitespace-pre-wrap break-words text-ds-base leading-relaxed">{text}</p></Panel>,
    );
    await nextPaint();
    if (!document.querySelector(kind === 'text' || kind === 'paragraph' ? 'p' : '[data-testid="turn"]')) throw new Error('nothing drawn');
    const ms = performance.now() - t0;
    // The turn list counts its rows in slices over the next frames: the mount lasts until it is done.
    while (document.querySelector('[data-testid="turn-scroller"][aria-busy="true"]')) await nextPaint();
    const readyMs = performance.now() - t0;
    await nextPaint();
    return { ms, readyMs, longTasks: longTasks.splice(0) };
  },
  /** Scrolls from top to bottom in `steps` painted frames; resolves with the total time, each step's time and the long tasks. */
  async scroll(steps: number): Promise<{ ms: number; stepMs: number[]; longTasks: number[] }> {
    const el = document.querySelector<HTMLElement>('[data-testid="turn-scroller"]')!;
    el.scrollTop = 0;
    await nextPaint();
    longTasks.length = 0;
    const stepMs: number[] = [];
    const t0 = performance.now();
    for (let i = 1; i <= steps; i++) {
      const s0 = performance.now();
      el.scrollTop = ((el.scrollHeight - el.clientHeight) * i) / steps;
      await nextPaint();
      stepMs.push(performance.now() - s0);
    }
    // A virtual list measures the rows it shows and grows as it goes: the last steps follow its end.
    for (let k = 0; k < 50 && el.scrollTop + el.clientHeight < el.scrollHeight - 2; k++) {
      const s0 = performance.now();
      el.scrollTop = el.scrollHeight;
      await nextPaint();
      stepMs.push(performance.now() - s0);
    }
    const ms = performance.now() - t0;
    if (el.scrollTop + el.clientHeight < el.scrollHeight - 2) throw new Error('did not reach the end');
    if (!el.querySelector('[data-testid="turn"], p, [data-block]')) throw new Error('nothing at the end');
    await nextPaint();
    return { ms, stepMs, longTasks: longTasks.splice(0) };
  },
};

declare global {
  interface Window {
    __turnBench: typeof bench;
  }
}
window.__turnBench = bench;
createRoot(document.getElementById('tabs')!).render(<DetailTabs active="transcript" onSelect={() => undefined} />);
void nextPaint().then(() => {
  document.body.dataset.ready = 'true';
});
