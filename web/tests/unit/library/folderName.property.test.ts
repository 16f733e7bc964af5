// Folder names over generated text: normalising folds every run of white space to one
// blank and trims the ends, once and for all; two names are one folder when they differ
// only in white space and case, and never when their letters differ.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { findSpaceNamed, normalizeFolderName, type MeetingSpace } from '../../../src/lib/meetingSpaces';

// White space of several kinds, the ideographic one and the no-break one among them.
const BLANKS = [' ', '\t', '\n', '\r\n', '\u3000', '\u00a0', '\u2003'];
// Letters whose upper and lower case map one to one, and letters without case.
const LETTERS = Array.from('abcXYZäÖéßΑβΩжЯａＢ週次定例会議ー1２_-😀');
const letters = fc.array(fc.constantFrom(...LETTERS), { minLength: 1, maxLength: 6 }).map((a) => a.join(''));
const blanks = fc.array(fc.constantFrom(...BLANKS), { minLength: 1, maxLength: 3 }).map((a) => a.join(''));
/** A name: words apart by runs of white space, maybe with some around it. */
const name = fc.tuple(fc.array(letters, { minLength: 1, maxLength: 4 }), fc.array(blanks, { minLength: 6, maxLength: 6 }), fc.boolean(), fc.boolean());
const written = ([words, gaps, lead, trail]: [string[], string[], boolean, boolean]) =>
  `${lead ? gaps[5] : ''}${words.map((w, i) => (i ? gaps[i % 5] : '') + w).join('')}${trail ? gaps[4] : ''}`;
/** Each letter in upper or lower case by `upper`; letters whose case does not round-trip stay. */
const recased = (text: string, upper: boolean[]) =>
  Array.from(text)
    .map((c, i) => {
      const other = upper[i % upper.length] ? c.toUpperCase() : c.toLowerCase();
      return other.toLowerCase() === c.toLowerCase() ? other : c;
    })
    .join('');
const space = (id: string, n: string): MeetingSpace => ({ id, name: n, folderId: id, createdAt: '', updatedAt: '', origin: 'server' });

describe('folder names', () => {
  it('normalise to words apart by single blanks, and normalising again changes nothing', () => {
    fc.assert(
      fc.property(name, (n) => {
        const text = normalizeFolderName(written(n));
        expect(text).toBe(n[0].join(' '));
        expect(normalizeFolderName(text)).toBe(text);
      }),
    );
    expect(fc.sample(blanks, 20).map(normalizeFolderName)).toEqual(Array(20).fill(''));
  });

  it('name one folder when they differ only in white space and case', () => {
    fc.assert(
      fc.property(name, fc.array(fc.array(fc.constantFrom(...BLANKS), { minLength: 1, maxLength: 2 }).map((a) => a.join('')), { minLength: 6, maxLength: 6 }), fc.array(fc.boolean(), { minLength: 1 }), (n, gaps, upper) => {
        const spaces = [space('other', 'ほかのフォルダ'), space('f', written(n))];
        const again = recased(written([n[0], gaps, !n[2], !n[3]]), upper);
        expect(findSpaceNamed(spaces, again)?.id).toBe('f');
        expect(findSpaceNamed(spaces, again, 'f')).toBeUndefined();
      }),
    );
  });

  it('are different folders when a letter differs', () => {
    fc.assert(
      fc.property(name, letters, (n, extra) => {
        const spaces = [space('f', written(n))];
        expect(findSpaceNamed(spaces, `${written(n)}${extra}`)).toBeUndefined();
        expect(findSpaceNamed(spaces, `${extra}${BLANKS[0]}${written(n)}`)).toBeUndefined();
      }),
    );
  });
});
