// The test tab's rules: the quiz in its two stored forms (Markdown and JSON), the quiz
// artifact's parts, the grading and result of a run, and the reflection prompts.
import { isObj, jsonObject } from './artifacts';

export interface QuizChoice {
  id: string;
  text: string;
}

export interface QuizQuestion {
  id: string;
  prompt: string;
  choices: QuizChoice[];
  answerId: string;
  explanation: string;
}

export interface Quiz {
  title: string;
  questions: QuizQuestion[];
}

const QUIZ_TITLE = 'テスト';
const quizOf = (questions: Omit<QuizQuestion, 'id'>[]): Quiz | null =>
  questions.length > 0 ? { title: QUIZ_TITLE, questions: questions.map((q, i) => ({ id: `q${i + 1}`, ...q })) } : null;

// ---- Markdown ------------------------------------------------------------------

const QUESTION_START = /^(?:#{1,6}|\*\*)\s*(?:Q|Question|問題)\s*\d*/;
const CHOICE = /^[-*]\s*([A-Z])[.):：]\s*(.*)$/;
/** A labelled line: `**Label**:`, `**Label:**` or `Label:` (ASCII or full-width colon) and its value. */
const labelled = (label: string) =>
  new RegExp(`^(?:\\*\\*\\s*(?:${label})\\s*\\*\\*\\s*[:：]|\\*\\*\\s*(?:${label})\\s*[:：]\\s*\\*\\*|(?:${label})\\s*[:：])\\s*(.*)$`, 'i');
const ANSWER = labelled('answer');
const EXPLANATION = labelled('explanation|解説');

/** The answer id in an answer's value: its first ASCII letter, in upper case ("(c)" → "C"); empty without one. */
export function answerIdOf(value: string): string {
  return /[A-Za-z]/.exec(value)?.[0].toUpperCase() ?? '';
}

function questionOf(piece: string[]): Omit<QuizQuestion, 'id'> | null {
  const lines = /^\s*#/.test(piece[0]) ? piece.slice(1) : piece;
  const prompt: string[] = [];
  const explanation: string[] = [];
  const choices: QuizChoice[] = [];
  let answerId = '';
  let inExplanation = false;
  for (const raw of lines) {
    const line = raw.trim();
    if (line === '') continue;
    let m: RegExpExecArray | null;
    if ((m = CHOICE.exec(line))) {
      choices.push({ id: m[1], text: m[2] });
    } else if ((m = ANSWER.exec(line))) {
      answerId = answerIdOf(m[1]);
      inExplanation = false;
    } else if ((m = EXPLANATION.exec(line))) {
      explanation.length = 0;
      if (m[1].trim()) explanation.push(m[1]);
      inExplanation = true;
    } else {
      (inExplanation ? explanation : prompt).push(line);
    }
  }
  const text = prompt.join('\n').trim();
  if (!text || choices.length === 0 || !answerId) return null;
  return { prompt: text, choices, answerId, explanation: explanation.join('\n').trim() };
}

/** The questions written in Markdown ("## Q1" or "**Q1**" blocks); null when there are none. */
export function parseQuizMarkdown(markdown: string): Quiz | null {
  const pieces: string[][] = [];
  for (const line of markdown.split(/\r?\n/)) {
    if (QUESTION_START.test(line)) pieces.push([line]);
    else pieces.at(-1)?.push(line);
  }
  return quizOf(pieces.map(questionOf).filter((q): q is Omit<QuizQuestion, 'id'> => q !== null));
}

// ---- JSON ----------------------------------------------------------------------

const firstText = (o: Record<string, unknown>, keys: string[]): string => {
  for (const k of keys) {
    const v = o[k];
    if (typeof v === 'string' && v.trim() !== '') return v.trim();
    if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  }
  return '';
};

/** The questions of the quiz's JSON (an object or JSON text); null when there are none. */
export function parseQuizJson(json: unknown): Quiz | null {
  const o = jsonObject(json);
  if (!o || !Array.isArray(o.questions)) return null;
  const questions: Omit<QuizQuestion, 'id'>[] = [];
  for (const q of o.questions) {
    if (!isObj(q)) continue;
    const prompt = firstText(q, ['question', 'prompt', 'text']);
    const list = Array.isArray(q.choices) ? q.choices : Array.isArray(q.options) ? q.options : [];
    const choices = list.filter(isObj).map((c) => ({ id: firstText(c, ['id', 'label']), text: firstText(c, ['text', 'content']) })).filter((c) => c.id && c.text);
    const answerId = firstText(q, ['answer', 'answerId', 'correct_answer']);
    if (!prompt || choices.length === 0 || !answerId) continue;
    questions.push({ prompt, choices, answerId, explanation: typeof q.explanation === 'string' ? q.explanation.trim() : '' });
  }
  return quizOf(questions);
}

// ---- the quiz artifact -----------------------------------------------------------

export interface QuizArtifact {
  status: 'done' | 'failed' | 'other';
  markdown: string;
  json: unknown;
  error: string;
}

// "ready" as well: the generation store counts it as done, and so does the session row's `hasQuiz`.
const DONE = new Set(['completed', 'done', 'succeeded', 'ready']);
const FAILED = new Set(['failed', 'error']);
const str = (v: unknown) => (typeof v === 'string' ? v : '');

/** What a GET /sessions/{id}/artifacts/quiz reply holds. */
export function quizArtifact(reply: unknown): QuizArtifact {
  const o = isObj(reply) ? reply : {};
  const result = isObj(o.result) ? o.result : {};
  const status = str(o.status).toLowerCase();
  const markdown = str(result.markdown) || str(o.markdown) || str(jsonObject(result.json)?.markdown);
  return {
    status: DONE.has(status) ? 'done' : FAILED.has(status) ? 'failed' : 'other',
    markdown,
    json: result.json ?? null,
    error: str(o.errorReason) || str(o.error) || 'テストの取得に失敗しました',
  };
}

/** The quiz shown: the Markdown's questions when it has any, else the JSON's. */
export function shownQuiz(markdown: string, json: unknown): Quiz | null {
  return parseQuizMarkdown(markdown) ?? parseQuizJson(json);
}

// ---- a run -----------------------------------------------------------------------

export interface QuizResult {
  correct: number;
  wrong: number;
  total: number;
  percent: number;
  passed: boolean;
  badge: string;
  message: string;
}

/** The number of questions answered right, given the chosen choice per question id. */
export function correctCount(quiz: Quiz, chosen: Record<string, string>): number {
  return quiz.questions.filter((q) => chosen[q.id] === q.answerId).length;
}

export function quizResult(correct: number, total: number): QuizResult {
  const percent = total > 0 ? Math.round((correct / total) * 100) : 0;
  const passed = percent >= 80;
  return {
    correct,
    wrong: total - correct,
    total,
    percent,
    passed,
    badge: passed ? '🎉 合格' : '📖 要復習',
    message: passed
      ? '素晴らしい！内容をよく理解できています。'
      : percent >= 50
        ? 'あと少しです！間違えた部分を中心にもう一度内容を確認しましょう。'
        : '内容をもう一度しっかり見直してから再挑戦しましょう。',
  };
}

export const RING = { size: 120, radius: 54, stroke: 8 } as const;

/** The score ring's dash: the arc covers `percent` of the circle's circumference. */
export function ringDash(percent: number): { circumference: number; offset: number } {
  const circumference = 2 * Math.PI * RING.radius;
  return { circumference, offset: circumference * (1 - Math.min(100, Math.max(0, percent)) / 100) };
}

// ---- reflection ------------------------------------------------------------------

export const REFLECTION_PROMPTS = [
  { id: 'conclusion', prompt: 'この会話の結論や主旨を、自分の言葉で短くまとめてください。', placeholder: '例: 今回は〜について話し合い、〜という方向で進める' },
  { id: 'next-action', prompt: '次に取るべきアクションは何ですか？担当・期限もあわせて書いてみましょう。', placeholder: '例: 来週までに〜をまとめて共有する（担当: 自分）' },
  { id: 'key-insight', prompt: 'この会話で一番印象に残った点、または学びを 1 つ挙げてください。', placeholder: '例: 〜という観点は今まで気づいていなかった' },
] as const;

export const REFLECTION_SAVE_MS = 600;
export const REFLECTION_SAVED_MS = 1_200;

export const reflectionKey = (sessionId: string, promptId: string) => `sd_freeResp_${sessionId}_${promptId}`;
