import { describe, expect, it } from 'vitest';
import { answerIdOf, parseQuizJson, parseQuizMarkdown, quizArtifact, quizResult, ringDash, shownQuiz } from '../../../src/features/session/lib/quiz';

const TWO_HEADINGS = `# 予算会議のテスト
はじめに

## Q1
来期の予算はどうなりましたか？
- A. 据え置き
- B. 一割増
- C. 一割減
- D. 未定
Answer: B

## Q2
採用は何名？
- A: 一名
- B) 二名
- C：三名
- D. 四名
**Answer:** B
**解説**: 二名のうち一名はデザイナーです。
面接は四月から。`;

describe('parseQuizMarkdown', () => {
  it('reads "## Q" blocks: prompt, lettered choices in each style, the answer and the explanation', () => {
    expect(parseQuizMarkdown(TWO_HEADINGS)).toEqual({
      title: 'テスト',
      questions: [
        {
          id: 'q1', prompt: '来期の予算はどうなりましたか？', answerId: 'B', explanation: '',
          choices: [{ id: 'A', text: '据え置き' }, { id: 'B', text: '一割増' }, { id: 'C', text: '一割減' }, { id: 'D', text: '未定' }],
        },
        {
          id: 'q2', prompt: '採用は何名？', answerId: 'B', explanation: '二名のうち一名はデザイナーです。\n面接は四月から。',
          choices: [{ id: 'A', text: '一名' }, { id: 'B', text: '二名' }, { id: 'C', text: '三名' }, { id: 'D', text: '四名' }],
        },
      ],
    });
    // A "#" heading line is not part of the prompt: a question written only on it has none.
    expect(parseQuizMarkdown(TWO_HEADINGS.replace('## Q2\n採用は何名？', '## Q2 採用は何名？'))?.questions.map((q) => q.id)).toEqual(['q1']);
  });

  it('reads the "**Q1**" form, whose heading stays the first line of the prompt, and the other label forms', () => {
    const md = '**Q1** 首都はどこ？\n補足の一行\n* A. 大阪\n* B. 東京\n**Answer:** B\nExplanation: 東京です。\n\n**問題 2** 次は？\n- A. はい\n- B. いいえ\nanswer ： a\n**EXPLANATION**： 最初の選択肢';
    expect(parseQuizMarkdown(md)?.questions).toEqual([
      { id: 'q1', prompt: '**Q1** 首都はどこ？\n補足の一行', choices: [{ id: 'A', text: '大阪' }, { id: 'B', text: '東京' }], answerId: 'B', explanation: '東京です。' },
      { id: 'q2', prompt: '**問題 2** 次は？', choices: [{ id: 'A', text: 'はい' }, { id: 'B', text: 'いいえ' }], answerId: 'A', explanation: '最初の選択肢' },
    ]);
  });

  it('drops questions without an answer, choices or prompt; none left is no quiz', () => {
    const md = '## Q1\n問い\n- A. x\n- B. y\n\n## Q2\n答えのある問い\n- A. x\n- B. y\nAnswer: A\n\n## Q3\n選択肢なし\nAnswer: A';
    expect(parseQuizMarkdown(md)?.questions.map((q) => [q.id, q.prompt])).toEqual([['q1', '答えのある問い']]);
    expect(parseQuizMarkdown('## Q1\n問い\n- A. x\n- B. y')).toBeNull();
    expect(parseQuizMarkdown('# まとめ\n本文だけ')).toBeNull();
    expect(parseQuizMarkdown('')).toBeNull();
  });

  it.each([
    ['B', 'B'], ['B)', 'B'], ['B. 東京', 'B'], ['(c)', 'C'], ['  d ', 'D'], ['選択肢 b', 'B'], ['2', ''], ['', ''],
  ])('the answer value %j grades choice %j', (value, id) => {
    expect(answerIdOf(value)).toBe(id);
  });

  it('grades an answer written "(c)" against choice C', () => {
    const quiz = parseQuizMarkdown('## Q1\n問い\n- A. x\n- B. y\n- C. z\nAnswer: (c)');
    expect(quiz?.questions[0].answerId).toBe('C');
  });
});

describe('parseQuizJson', () => {
  it('reads each field from its first present name, from an object or JSON text', () => {
    const json = {
      questions: [
        { question: '一つ目', choices: [{ id: 'A', text: 'x' }, { id: 'B', text: 'y' }], answer: 'B', explanation: '理由' },
        { prompt: '二つ目', options: [{ label: 'A', content: 'x' }, { label: 'B', content: 'y' }], answerId: 'A' },
        { text: '三つ目', choices: [{ id: 'A', text: 'x' }, { id: 'B' }, 'C'], correct_answer: 'A' },
        { question: '答えなし', choices: [{ id: 'A', text: 'x' }] },
        { question: '選択肢なし', choices: [], answer: 'A' },
        { choices: [{ id: 'A', text: 'x' }], answer: 'A' },
        'not an object',
      ],
    };
    const expected = [
      { id: 'q1', prompt: '一つ目', choices: [{ id: 'A', text: 'x' }, { id: 'B', text: 'y' }], answerId: 'B', explanation: '理由' },
      { id: 'q2', prompt: '二つ目', choices: [{ id: 'A', text: 'x' }, { id: 'B', text: 'y' }], answerId: 'A', explanation: '' },
      { id: 'q3', prompt: '三つ目', choices: [{ id: 'A', text: 'x' }], answerId: 'A', explanation: '' },
    ];
    expect(parseQuizJson(json)?.questions).toEqual(expected);
    expect(parseQuizJson(JSON.stringify(json))?.questions).toEqual(expected);
  });

  it.each([[{ questions: [] }], [{}], ['not json'], [null], [{ questions: [{ question: 'x' }] }]])('%j is no quiz', (json) => {
    expect(parseQuizJson(json)).toBeNull();
  });

  it('stands in when the Markdown yields no question', () => {
    const json = { questions: [{ question: 'JSON の問い', choices: [{ id: 'A', text: 'x' }], answer: 'A' }] };
    expect(shownQuiz('## Q1\n答えのない問い\n- A. x', json)?.questions[0].prompt).toBe('JSON の問い');
    expect(shownQuiz('## Q1\nMarkdown の問い\n- A. x\nAnswer: A', json)?.questions[0].prompt).toBe('Markdown の問い');
  });
});

describe('quizArtifact', () => {
  it.each([
    [{ status: 'completed', result: { markdown: 'm1', json: { markdown: 'm3' } }, markdown: 'm2' }, 'done', 'm1'],
    [{ status: 'done', result: {}, markdown: 'm2' }, 'done', 'm2'],
    [{ status: 'SUCCEEDED', result: { json: '{"markdown":"m3"}' } }, 'done', 'm3'],
    [{ status: 'ready', result: { markdown: 'm1' } }, 'done', 'm1'],
    [{ status: 'running' }, 'other', ''],
    [null, 'other', ''],
  ])('%j is %s with Markdown %j', (reply, status, markdown) => {
    expect(quizArtifact(reply)).toMatchObject({ status, markdown });
  });

  it.each([
    [{ status: 'failed', errorReason: '理由', error: 'e' }, '理由'],
    [{ status: 'error', error: 'e' }, 'e'],
    [{ status: 'failed' }, 'テストの取得に失敗しました'],
  ])('a failed artifact %j shows %s', (reply, error) => {
    expect(quizArtifact(reply)).toMatchObject({ status: 'failed', error });
  });
});

describe('quizResult', () => {
  it.each([
    [5, 5, 100, '🎉 合格', '素晴らしい！内容をよく理解できています。'],
    [4, 5, 80, '🎉 合格', '素晴らしい！内容をよく理解できています。'],
    [3, 5, 60, '📖 要復習', 'あと少しです！間違えた部分を中心にもう一度内容を確認しましょう。'],
    [1, 2, 50, '📖 要復習', 'あと少しです！間違えた部分を中心にもう一度内容を確認しましょう。'],
    [2, 3, 67, '📖 要復習', 'あと少しです！間違えた部分を中心にもう一度内容を確認しましょう。'],
    [1, 3, 33, '📖 要復習', '内容をもう一度しっかり見直してから再挑戦しましょう。'],
    [0, 0, 0, '📖 要復習', '内容をもう一度しっかり見直してから再挑戦しましょう。'],
  ])('%i of %i right: %i %%, %s', (correct, total, percent, badge, message) => {
    expect(quizResult(correct, total)).toMatchObject({ percent, badge, message, wrong: total - correct });
  });

  it('draws the ring over the percent of its circumference', () => {
    const full = 2 * Math.PI * 54;
    expect(ringDash(60)).toEqual({ circumference: full, offset: full * 0.4 });
    expect(ringDash(0).offset).toBe(full);
    expect(ringDash(100).offset).toBe(0);
  });
});
