// The test tab's quiz: read from its artifact at mount and after a generation, and
// generated through a job whose progress the shared generation store follows.
import { useCallback, useEffect, useRef, useState } from 'react';
import { createJob, ifMade, readArtifact } from '../../../api/operations';
import { reportFailure } from '../../../api/errors';
import { useRead, type Read } from '../../../api/query';
import { generationKey, useGenerationStore } from '../../../stores/generationStore';
import { quizArtifact, type QuizArtifact } from '../lib/quiz';

const TYPE = 'quiz';

export interface QuizState {
  markdown: string;
  json: unknown;
  /** The read of the quiz artifact: while it failed, no new quiz is offered (one may exist). */
  read: Read<QuizArtifact>;
  loading: boolean;
  error: string | null;
  /** The generation is being waited for: the backend's last status, null before the first. */
  generating: { serverStatus: string | null } | null;
  generate: () => Promise<void>;
  clearError: () => void;
}

async function readQuiz(sessionId: string): Promise<QuizArtifact> {
  // A quiz never made is no failure: the tab offers to make one.
  const reply = await ifMade(readArtifact(sessionId, TYPE));
  const a = quizArtifact(reply);
  console.info('[QuizTab] fetchQuiz response:', { status: reply?.status, markdownLength: a.markdown.length });
  return a;
}

export function useQuiz(sessionId: string, sessionMarkdown: string, onReloadSession: () => void): QuizState {
  const read = useRead(['artifact', sessionId, TYPE], () => readQuiz(sessionId));
  const [markdown, setMarkdown] = useState(sessionMarkdown);
  const [json, setJson] = useState<unknown>(null);
  const [error, setError] = useState<string | null>(null);
  const entry = useGenerationStore((s) => s.active[generationKey(sessionId, TYPE)]);
  const alive = useRef(true);
  const reloadSession = useRef(onReloadSession);
  reloadSession.current = onReloadSession;
  // A read after a generation tells a failed artifact (the first read shows the offer instead).
  const reportArtifact = useRef(false);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const artifact = read.data;
  useEffect(() => {
    if (!artifact) return;
    if (artifact.status === 'done') {
      setMarkdown(artifact.markdown);
      setJson(artifact.json);
      setError(null);
    } else if (artifact.status === 'failed' && reportArtifact.current) setError(artifact.error);
    reportArtifact.current = false;
  }, [artifact]);

  // The entry may have finished while the tab was closed: it is handled when the tab opens again.
  const status = entry?.status;
  const { retry } = read;
  useEffect(() => {
    if (status !== 'completed' && status !== 'failed') return;
    const { active, clearGeneration } = useGenerationStore.getState();
    const done = active[generationKey(sessionId, TYPE)];
    clearGeneration(sessionId, TYPE);
    if (status === 'completed') {
      reportArtifact.current = true;
      void retry();
      reloadSession.current();
    } else {
      setError(done?.error || 'テストの作成に失敗しました');
    }
  }, [status, sessionId, retry]);

  const generate = useCallback(async () => {
    setError(null);
    try {
      const job = await createJob(sessionId, 'quiz.generate');
      useGenerationStore.getState().startGeneration(sessionId, TYPE, job.jobId);
    } catch (e) {
      if (alive.current) setError(`テストジョブの作成に失敗: ${reportFailure('[QuizTab] createJob failed:', e)}`);
    }
  }, [sessionId]);

  return {
    markdown,
    json,
    read,
    loading: read.status === 'pending' || (read.fetching && read.status !== 'failed'),
    error,
    generating: status === 'polling' ? { serverStatus: entry?.serverStatus || null } : null,
    generate,
    clearError: useCallback(() => setError(null), []),
  };
}
