// Cutting a long text into blocks: the blocks join to the text, each ends where the
// rules say, and a growing text keeps every boundary it already had.
import { describe, expect, it } from 'vitest';
import { BLOCK_MAX, BLOCK_MIN, createTextBlocks, textBlocks } from '../../../src/lib/textBlocks';

const sentence = '予算の配分について確認します。'; // 15 characters
const words = (n: number) => Array.from({ length: n }, (_, i) => `word${i % 10}`).join(' ');

describe('textBlocks', () => {
  it.each<[string, string, (blocks: string[]) => void]>([
    ['an empty text is one empty block', '', (b) => expect(b).toEqual([''])],
    ['a short text is one block', sentence, (b) => expect(b).toEqual([sentence])],
    ['Japanese sentences end a block after the least length', sentence.repeat(200), (b) => {
      for (const block of b.slice(0, -1)) {
        expect(block.endsWith('。')).toBe(true);
        expect(block.length).toBeGreaterThan(BLOCK_MIN);
        expect(block.length).toBeLessThanOrEqual(BLOCK_MIN + sentence.length);
      }
    }],
    ['a full stop ends a block with the space after it, not in a number', `${'x'.repeat(BLOCK_MIN)}3.14 is pi. Then ${'y'.repeat(BLOCK_MAX)}`, (b) => {
      expect(b[0]).toBe(`${'x'.repeat(BLOCK_MIN)}3.14 is pi. `);
      expect(b[1].startsWith('Then ')).toBe(true);
    }],
    ['without a sentence end, the last space before the longest length', words(400), (b) => {
      for (const block of b.slice(0, -1)) {
        expect(block.endsWith(' ')).toBe(true);
        expect(block.length).toBeLessThanOrEqual(BLOCK_MAX);
        expect(block.length).toBeGreaterThan(BLOCK_MAX - 6);
      }
    }],
    ['without either, the longest length', 'a'.repeat(3 * BLOCK_MAX + 5), (b) => expect(b.map((x) => x.length)).toEqual([BLOCK_MAX, BLOCK_MAX, BLOCK_MAX, 5])],
    ['never between the halves of a character outside the basic plane', `${'a'.repeat(BLOCK_MAX - 1)}😀${'a'.repeat(10)}`, (b) => {
      expect(b[0]).toBe('a'.repeat(BLOCK_MAX - 1));
      expect(b[1].startsWith('😀')).toBe(true);
    }],
  ])('%s', (_, text, check) => {
    const blocks = textBlocks(text);
    expect(blocks.join('')).toBe(text);
    check(blocks);
  });

  const whole = Array.from({ length: 400 }, (_, i) => (i % 3 ? sentence : `${words(6)} `) + (i % 17 ? '' : '\n')).join('') + 'a'.repeat(4000);

  it('a text that grows a piece at a time keeps its boundaries and ends as the whole text cut at once', () => {
    const cut = createTextBlocks();
    let before: string[] = [];
    for (let end = 0; end <= whole.length; end += 97) {
      const { blocks } = cut(whole.slice(0, end));
      expect(blocks.join('')).toBe(whole.slice(0, end));
      // Every block but the last one before is still there, unchanged.
      expect(blocks.slice(0, before.length - 1)).toEqual(before.slice(0, -1));
      before = blocks;
    }
    expect(cut(whole).blocks).toEqual(textBlocks(whole));
  });

  // The bridge says what it added: the cutter reads that and not the text, which here is
  // of the right length but none of its characters (a reader of it would cut elsewhere).
  it('a text that grows by what the bridge added is cut from that alone, the newest blocks kept', () => {
    const cut = createTextBlocks(3);
    const all = textBlocks(whole);
    let at = 0;
    for (let end = 0; end < whole.length; ) {
      const next = Math.min(whole.length, end + 1 + ((end * 7) % 900));
      const appended = { at: end === 0 ? 0 : at, text: whole.slice(end === 0 ? 0 : end, next) };
      const { first, blocks } = cut('\u0000'.repeat(next), appended);
      at = next;
      end = next;
      const expected = textBlocks(whole.slice(0, next));
      expect(blocks).toEqual(expected.slice(first));
      expect(blocks.length).toBeLessThanOrEqual(4);
    }
    expect(cut('\u0000'.repeat(whole.length), { at: 0, text: whole }).blocks).toEqual(all.slice(-4));
    // A text the cutter missed a piece of is read whole.
    expect(cut(whole.slice(0, 3000) + '。続き', { at: 2990, text: '。続き' }).blocks).toEqual(textBlocks(whole.slice(0, 3000) + '。続き').slice(-4));
  });

  it('a text that changes before its end is cut again from the start', () => {
    const cut = createTextBlocks();
    const first = sentence.repeat(200);
    cut(first);
    const changed = `前置き。${first}`;
    expect(cut(changed).blocks).toEqual(textBlocks(changed));
    expect(cut(changed).blocks.join('')).toBe(changed);
  });
});
