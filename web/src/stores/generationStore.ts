// Artifact generations the page waits for (a quiz, say): each entry's artifact is read
// on one shared timer until it has content, fails, or has been read too often.
import { create } from 'zustand';
import { readArtifact } from '../api/operations';
import { errorMessage } from '../api/errors';
import { clock } from '../lib/clock';

export type GenerationStatus = 'polling' | 'completed' | 'failed';

export interface GenerationEntry {
  sessionId: string;
  type: string;
  jobId: string;
  startedAt: number;
  status: GenerationStatus;
  pollCount: number;
  consecutiveErrors: number;
  serverStatus: string | null;
  progressPercent: number | null;
  progressMessage: string | null;
  error: string | null;
}

export const FIRST_POLL_MS = 1_500;
export const POLL_MS = 3_000;
export const MAX_POLLS = 120;
export const MAX_CONSECUTIVE_ERRORS = 8;
export const TIMEOUT_TEXT = '生成がタイムアウトしました。しばらくしてから再度お試しください。';

export const generationKey = (sessionId: string, type: string) => `${sessionId}:${type}`;

interface GenerationState {
  active: Record<string, GenerationEntry>;
  startGeneration: (sessionId: string, type: string, jobId: string) => void;
  clearGeneration: (sessionId: string, type: string) => void;
}

const DONE = new Set(['completed', 'done', 'succeeded', 'ready']);
const FAILED = new Set(['failed', 'error']);

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => v !== null && typeof v === 'object' && !Array.isArray(v);
const text = (v: unknown) => (typeof v === 'string' && v !== '' ? v : null);

/** What one artifact reply makes of a polling entry (its poll counted, its error count reset). */
export function afterReply(e: GenerationEntry, reply: unknown): GenerationEntry {
  const o = isObj(reply) ? reply : {};
  const status = typeof o.status === 'string' ? o.status : '';
  const next = { ...e, pollCount: e.pollCount + 1, consecutiveErrors: 0, serverStatus: status };
  const s = status.toLowerCase();
  if (DONE.has(s)) {
    const result = isObj(o.result) ? o.result : {};
    const content = text(result.markdown) ?? text(o.markdown) ?? (result.json !== undefined && result.json !== null ? 'json' : null);
    return content ? { ...next, status: 'completed', progressPercent: 100 } : next;
  }
  if (FAILED.has(s)) return { ...next, status: 'failed', error: text(o.errorReason) ?? text(o.error) ?? '生成に失敗しました' };
  return next;
}

/** What a failed read makes of a polling entry. */
export function afterReadError(e: GenerationEntry, failure: unknown): GenerationEntry {
  const next = { ...e, pollCount: e.pollCount + 1, consecutiveErrors: e.consecutiveErrors + 1 };
  return next.consecutiveErrors >= MAX_CONSECUTIVE_ERRORS ? { ...next, status: 'failed', error: `ポーリングエラー: ${errorMessage(failure)}` } : next;
}

let timer: ReturnType<typeof setTimeout> | null = null;
// Entries whose read is on its way: a tick passes them by.
const inFlight = new Set<GenerationEntry>();

export const useGenerationStore = create<GenerationState>((set, get) => {
  const stop = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const schedule = (ms: number) => {
    timer = setTimeout(() => {
      timer = null;
      tick();
    }, ms);
  };
  // Replaces the entry under `key` only when it is still the one the read was made for.
  const update = (key: string, of: GenerationEntry, next: GenerationEntry) => {
    if (get().active[key] !== of) return;
    set((s) => ({ active: { ...s.active, [key]: next } }));
  };

  const poll = (key: string, e: GenerationEntry) => {
    if (e.pollCount >= MAX_POLLS) {
      console.warn(`[GenerationStore] timeout for ${key} after ${e.pollCount} polls`);
      update(key, e, { ...e, status: 'failed', error: TIMEOUT_TEXT });
      return;
    }
    console.info(`[GenerationStore] poll artifact: ${e.type} for ${e.sessionId} #${e.pollCount + 1}`);
    inFlight.add(e);
    readArtifact(e.sessionId, e.type).then(
      (reply) => {
        inFlight.delete(e);
        console.info(`[GenerationStore] artifact ${key}: ${isObj(reply) ? String(reply.status) : 'none'}`);
        update(key, e, afterReply(e, reply));
      },
      (failure) => {
        inFlight.delete(e);
        console.warn(`[GenerationStore] poll error #${e.consecutiveErrors + 1} for ${key}:`, failure);
        update(key, e, afterReadError(e, failure));
      },
    );
  };

  const tick = () => {
    const polling = Object.entries(get().active).filter(([, e]) => e.status === 'polling');
    if (polling.length === 0) return;
    for (const [key, e] of polling) if (!inFlight.has(e)) poll(key, e);
    schedule(POLL_MS);
  };

  return {
    active: {},
    startGeneration: (sessionId, type, jobId) => {
      const entry: GenerationEntry = {
        sessionId, type, jobId, startedAt: clock.now(), status: 'polling', pollCount: 0, consecutiveErrors: 0,
        serverStatus: null, progressPercent: null, progressMessage: null, error: null,
      };
      set((s) => ({ active: { ...s.active, [generationKey(sessionId, type)]: entry } }));
      if (timer === null) schedule(FIRST_POLL_MS);
    },
    clearGeneration: (sessionId, type) => {
      const key = generationKey(sessionId, type);
      if (!(key in get().active)) return;
      set((s) => {
        const { [key]: _gone, ...rest } = s.active;
        return { active: rest };
      });
      if (!Object.values(get().active).some((e) => e.status === 'polling')) stop();
    },
  };
});

/** Back to no entries and no timer (tests). */
export function resetGenerations(): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  inFlight.clear();
  useGenerationStore.setState({ active: {} });
}
