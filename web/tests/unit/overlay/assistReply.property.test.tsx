// The assistance reply of the model over generated input: whatever a field holds, the
// structured answer has its fields' types, and the overlay draws it without throwing.
import fc from 'fast-check';
import { cleanup } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { assistReplyEvents } from '../../../src/features/overlay/lib/assist';
import { AssistSection } from '../../../src/features/overlay/components/AssistSection';
import { useOverlayStore } from '../../../src/features/overlay/overlayStore';
import type { AssistStructured } from '../../../src/bridge';
import { installFakeShell, renderUi, screen } from '../harness';

const texts = (v: unknown) => Array.isArray(v) && v.every((x) => typeof x === 'string');
const optional = (v: unknown, ok: (v: unknown) => boolean) => v === undefined || ok(v);
const text = (v: unknown) => typeof v === 'string';
const textOrNull = (v: unknown) => typeof v === 'string' || v === null;

function expectWellFormed(s: AssistStructured) {
  expect(typeof s.answer).toBe('string');
  expect(textOrNull(s.shortSummary)).toBe(true);
  for (const list of [s.decisions, s.followupQuestions, s.openQuestions]) expect(texts(list)).toBe(true);
  for (const t of s.todos ?? []) expect(optional(t.task, text) && optional(t.owner, textOrNull) && optional(t.due, textOrNull)).toBe(true);
  const f = s.factCheck;
  if (f === undefined) return;
  for (const k of ['verdictLabel', 'targetText', 'summary', 'safeReply'] as const) expect(optional(f[k], text)).toBe(true);
  expect(optional(f.reasons, texts) && optional(f.suggestedQuestions, texts) && optional(f.needsWebVerification, (v) => typeof v === 'boolean')).toBe(true);
}

const some = (keys: string[]) => fc.record(Object.fromEntries(keys.map((k) => [k, fc.anything()])), { requiredKeys: [] });
const listOf = (item: fc.Arbitrary<unknown>) => fc.oneof(fc.array(item, { maxLength: 3 }), fc.anything());
const REPLY = fc.oneof(
  fc.record(
    {
      answer: fc.oneof(fc.string(), fc.anything()),
      shortSummary: fc.oneof(fc.string(), fc.anything()),
      decisions: listOf(fc.oneof(fc.string(), fc.anything())),
      todos: listOf(fc.oneof(some(['task', 'owner', 'due']), fc.anything())),
      followupQuestions: listOf(fc.anything()),
      openQuestions: listOf(fc.anything()),
      factCheck: fc.oneof(some(['verdictLabel', 'targetText', 'summary', 'reasons', 'safeReply', 'needsWebVerification', 'suggestedQuestions']), fc.anything()),
    },
    { requiredKeys: [] },
  ),
  fc.anything(),
);

/** Draws the overlay's assistance section after the reply's events. */
function draw(reply: unknown) {
  useOverlayStore.getState().clearAssist();
  for (const e of assistReplyEvents(reply)) {
    if (e.type === 'structured') useOverlayStore.getState().setAssistStructured(e.structured);
    else if (e.type === 'chunk') useOverlayStore.getState().appendAssistAnswer(e.text);
  }
  renderUi(<AssistSection />);
  screen.getByTestId('assist-section');
  cleanup();
}

describe('the assistance reply', () => {
  it('is well formed whatever its fields hold, and the overlay draws it', () => {
    installFakeShell();
    fc.assert(
      fc.property(REPLY, (reply) => {
        for (const e of assistReplyEvents(reply)) {
          if (e.type === 'structured') expectWellFormed(e.structured);
          if (e.type === 'chunk') expect(typeof e.text).toBe('string');
        }
        draw(reply);
      }),
      { numRuns: 200 },
    );
  });

  it.each<[string, unknown, Partial<AssistStructured>]>([
    ['a fact check whose texts are objects and numbers', { answer: 'A', factCheck: { verdictLabel: { v: 1 }, targetText: 12, summary: ['s'], reasons: ['r', 3, null], safeReply: 'ok' } },
      { factCheck: { reasons: ['r'], safeReply: 'ok' } }],
    ['decisions, questions and to-dos of other types', { shortSummary: 'S', decisions: ['d', { d: 1 }], openQuestions: [2, 'q'], todos: [{ task: { t: 1 }, owner: 'o', due: 5 }, 'x', null] },
      { decisions: ['d'], openQuestions: ['q'], todos: [{ owner: 'o' }] }],
    ['suggested questions that are not a list give way to the follow-ups', { answer: 'A', followupQuestions: ['f', 1], factCheck: { suggestedQuestions: 'q' } },
      { followupQuestions: ['f'], factCheck: {} }],
  ])('keeps only the fields of their types: %s', (_name, reply, expected) => {
    installFakeShell();
    const [e] = assistReplyEvents(reply);
    expect(e.type === 'structured' && e.structured).toMatchObject(expected);
    expect(() => draw(reply)).not.toThrow();
  });
});
