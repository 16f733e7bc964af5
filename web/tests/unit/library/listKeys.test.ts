import { describe, expect, it } from 'vitest';
import { listKey } from '../../../src/features/library/lib/listKeys';

describe('listKey', () => {
  it.each([
    ['ArrowDown', -1, 3, { focus: 0 }],
    ['ArrowDown', 0, 3, { focus: 1 }],
    ['ArrowDown', 2, 3, { focus: 2 }],
    ['ArrowUp', -1, 3, { focus: 0 }],
    ['ArrowUp', 2, 3, { focus: 1 }],
    ['ArrowUp', 0, 3, { focus: 0 }],
    ['Home', 2, 3, { focus: 0 }],
    ['End', -1, 3, { focus: 2 }],
    ['Enter', 1, 3, { activate: 1 }],
    ['Enter', -1, 3, null],
    // A focus left past the end of a list that shrank counts as the last row.
    ['ArrowUp', 7, 3, { focus: 1 }],
    ['Enter', 7, 3, { activate: 2 }],
    ['ArrowDown', -1, 0, null],
    ['Enter', 0, 0, null],
    ['a', 0, 3, null],
    ['PageDown', 0, 3, null],
  ] as const)('%s from %i of %i rows → %j', (key, focused, count, expected) => expect(listKey(key, focused, count)).toEqual(expected));
});
