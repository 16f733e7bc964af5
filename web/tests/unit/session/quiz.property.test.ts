// The quiz over generated questions: what is written as Markdown (in each label form) or
// as JSON reads back as the same questions, anything else reads as no question or a
// well-formed one, and a run's grade follows the choices made.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { correctCount, parseQuizJson, parseQuizMarkdown, quizResult, shownQuiz, type Quiz } from '../../../src/features/session/lib/quiz';

const IDS = ['A', 'B', 'C', 'D'];
// Words that do not start a choice, a label or a question at the start of a line.
const word = fc.constantFrom('光合成', 'では', '酸素', 'the', 'answer', 'Q&A', '解説する', '(c)', '**強調**', '2 + 2', 'A案', '－', '😀');
const line = fc.array(word, { minLength: 1, maxLength: 5 }).map((w) => w.join(' '));
const lines = fc.array(line, { minLength: 1, maxLength: 3 }).map((l) => l.join('\n'));

const question = fc
  .integer({ min: 1, max: 4 })
  .chain((n) => fc.record({ prompt: lines, choices: fc.array(line, { minLength: n, maxLength: n }), answer: fc.nat(n - 1), explanation: fc.oneof(fc.constant(''), lines) }))
  .map((q) => ({ prompt: q.prompt, choices: q.choices.map((text, i) => ({ id: IDS[i], text })), answerId: IDS[q.answer], explanation: q.explanation }));
const questions = fc.array(question, { minLength: 1, maxLength: 5 });
type Q = Omit<Quiz['questions'][number], 'id'>;

// The ways a quiz is written: the heading, the choice marks, the answer and explanation labels.
const STYLES = [
  { head: (i: number) => `## Q${i}`, choice: '- {id}. ', answer: '**Answer:** ', explanation: '**解説**: ' },
  { head: (i: number) => `### 問題 ${i}`, choice: '* {id}) ', answer: 'Answer: ', explanation: 'Explanation: ' },
  { head: (i: number) => `# Question ${i}`, choice: '- {id}： ', answer: '**answer**： ', explanation: '**Explanation:** ' },
];

function markdown(qs: Q[], style: (typeof STYLES)[number]): string {
  return qs
    .map((q, i) => [
      style.head(i + 1),
      q.prompt,
      ...q.choices.map((c) => `${style.choice.replace('{id}', c.id)}${c.text}`),
      `${style.answer}${q.answerId}`,
      ...(q.explanation ? [`${style.explanation}${q.explanation}`] : []),
      '',
    ].join('\n'))
    .join('\n');
}

const numbered = (qs: Q[]) => qs.map((q, i) => ({ id: `q${i + 1}`, ...q }));

describe('a quiz read back', () => {
  it('from Markdown in each label form', () => {
    fc.assert(
      fc.property(questions, fc.constantFrom(...STYLES), (qs, style) => {
        expect(parseQuizMarkdown(markdown(qs, style))?.questions).toEqual(numbered(qs));
      }),
    );
  });

  it('from JSON, as an object or as its text; the Markdown first when it has questions', () => {
    fc.assert(
      fc.property(questions, fc.boolean(), (qs, asText) => {
        const json = { questions: qs.map((q) => ({ question: q.prompt, choices: q.choices, answer: q.answerId, explanation: q.explanation })) };
        expect(parseQuizJson(asText ? JSON.stringify(json) : json)?.questions).toEqual(numbered(qs));
        expect(shownQuiz(markdown(qs, STYLES[0]), { questions: [] })?.questions).toEqual(numbered(qs));
      }),
    );
  });

  it('from anything else: no quiz, or questions each with a prompt, choices and an answer', () => {
    const some = (keys: string[]) => fc.record(Object.fromEntries(keys.map((k) => [k, fc.anything()])), { requiredKeys: [] });
    const json = fc.oneof(fc.anything(), fc.record({ questions: fc.array(fc.oneof(some(['question', 'prompt', 'text', 'answer', 'answerId', 'explanation', 'choices', 'options']), fc.anything())) }));
    fc.assert(
      fc.property(json, fc.string(), (j, md) => {
        for (const quiz of [parseQuizJson(j), parseQuizMarkdown(md)]) {
          for (const q of quiz?.questions ?? []) {
            expect(typeof q.prompt === 'string' && q.prompt !== '' && typeof q.answerId === 'string' && q.answerId !== '' && typeof q.explanation === 'string').toBe(true);
            expect(q.choices.length).toBeGreaterThan(0);
            for (const c of q.choices) expect(typeof c.id === 'string' && c.id !== '' && typeof c.text === 'string' && c.text !== '').toBe(true);
          }
        }
      }),
    );
  });
});

describe('grading a run', () => {
  it('counts the questions whose chosen choice is the answer, and the result follows the count', () => {
    fc.assert(
      fc.property(questions, fc.array(fc.option(fc.constantFrom(...IDS)), { maxLength: 5 }), (qs, picks) => {
        const quiz: Quiz = { title: 'テスト', questions: numbered(qs) };
        const chosen = Object.fromEntries(picks.flatMap((p, i) => (p === null ? [] : [[`q${i + 1}`, p]])));
        const right = quiz.questions.filter((q) => chosen[q.id] === q.answerId).length;
        expect(correctCount(quiz, chosen)).toBe(right);
        const r = quizResult(right, qs.length);
        expect(r.correct + r.wrong).toBe(r.total);
        expect(r.percent).toBe(Math.round((100 * right) / qs.length));
        expect(r.passed).toBe(r.percent >= 80);
        expect(r.badge).toBe(r.passed ? '🎉 合格' : '📖 要復習');
        if (right < qs.length) expect(quizResult(right + 1, qs.length).percent).toBeGreaterThan(r.percent);
      }),
    );
  });
});
