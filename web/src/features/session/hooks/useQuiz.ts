// The test tab's quiz: read from its artifact at mount and after a generation, and
// generated through a job whose progress the shared generation store follows.
import { useCallback, useEffect, useRef, useState } from 'react';
import { createJob, readArtifact } from '../../../api/operations';
import { errorMessage } from '../../../api/errors';
import { generationKey, useGenerationStore } from '../../../stores/generationStore';
import { quizArtifact } from '../lib/quiz';

const TYPE = 'quiz';

export interface QuizState {
  markdown: string;
  json: unknown;
  loading: boolean;
  error: string | null;
  /** The generation is being waited for: the backend's last status, null before the first. */
  generating: { serverStatus: string | null } | null;
  generate: () => Promise<void>;
  clearError: () => void;
}

export function useQuiz(sessionId: string, sessionMarkdown: string, onReloadSession: () => void): QuizState {
  const [markdown, setMarkdown] = useState(sessionMarkdown);
  const [json, setJson] = useState<unknown>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const entry = useGenerationStore((s) => s.active[generationKey(sessionId, TYPE)]);
  const alive = useRef(true);
  const reloadSession = useRef(onReloadSession);
  reloadSession.current = onReloadSession;

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  /** Reads the artifact; `report`: a failure is shown (the first, silent read shows the empty state instead). */
  const fetchQuiz = useCallback(
    async (report: boolean) => {
      setLoading(true);
      try {
        const reply = await readArtifact(sessionId, TYPE);
        if (!alive.current) return;
        const a = quizArtifact(reply);
        console.info('[QuizTab] fetchQuiz response:', { status: reply?.status, markdownLength: a.markdown.length });
        if (a.status === 'done') {
          setMarkdown(a.markdown);
          setJson(a.json);
          setError(null);
        } else if (a.status === 'failed' && report) {
          setError(a.error);
        }
      } catch (e) {
        if (alive.current && report) setError(`テストの取得に失敗: ${errorMessage(e)}`);
      } finally {
        if (alive.current) setLoading(false);
      }
    },
    [sessionId],
  );

  useEffect(() => {
    void fetchQuiz(false);
  }, [fetchQuiz]);

  // The entry may have finished while the tab was closed: it is handled when the tab opens again.
  const status = entry?.status;
  useEffect(() => {
    if (status !== 'completed' && status !== 'failed') return;
    const { active, clearGeneration } = useGenerationStore.getState();
    const done = active[generationKey(sessionId, TYPE)];
    clearGeneration(sessionId, TYPE);
    if (status === 'completed') {
      void fetchQuiz(true);
      reloadSession.current();
    } else {
      setError(done?.error || 'テストの作成に失敗しました');
    }
  }, [status, sessionId, fetchQuiz]);

  const generate = useCallback(async () => {
    setError(null);
    try {
      const job = await createJob(sessionId, 'quiz.generate');
      useGenerationStore.getState().startGeneration(sessionId, TYPE, job.jobId);
    } catch (e) {
      if (alive.current) setError(`テストジョブの作成に失敗: ${errorMessage(e)}`);
    }
  }, [sessionId]);

  return {
    markdown,
    json,
    loading,
    error,
    generating: status === 'polling' ? { serverStatus: entry?.serverStatus || null } : null,
    generate,
    clearError: useCallback(() => setError(null), []),
  };
}
